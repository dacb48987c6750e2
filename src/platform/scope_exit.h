#pragma once

// Runs a cleanup when the scope ends, however it ends.
template<typename F>
struct ScopeExit {
    F f;
    ~ScopeExit() { f(); }
};
template<typename F>
ScopeExit(F) -> ScopeExit<F>;
