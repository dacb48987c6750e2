#pragma once

#include <functional>

namespace StartupProbe {

// Resident memory of this process and of all its descendants, and how many of them are
// web-engine helper processes.
struct Tree {
    long selfKiB = 0;
    long descendantsKiB = 0;
    int helpers = 0;
};
Tree processTree();

long long monotonicNs();

// Runs in place of ending the program, once the first-paint figures are printed.
extern std::function<void()> afterFirstPaint;

} // namespace StartupProbe
