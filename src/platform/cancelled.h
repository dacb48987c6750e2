#pragma once

// Thrown into an operation whose window, client or program went away: it ends the operation
// without a failure report, and nothing but the unwinding itself may touch the window or the
// client. Deliberately no std::exception, so no handler takes it for a failure. (The user's
// Abort is a Failure of kind Aborted.)
struct Cancelled {
};
