#pragma once

// Thrown into an operation that the user aborted, or whose window, client or program went
// away: it ends the operation without a failure report. Deliberately no std::exception, so no
// handler takes it for a failure.
struct Cancelled {
    // True for the user's Abort: everything is still there. False when something went away:
    // then nothing but the unwinding itself may touch the window or the client.
    bool aborted = false;
};
