#pragma once

#include <QString>
#include <functional>

// Windows register a preparation that runs before their screenshot is taken (fill a listing,
// load a page). The simulator's ports come from the environment of the screenshot run.
namespace Screenshots {

bool add(const char* window, std::function<void()> prepare);

// Loopback ports of the console simulator, 0 when it is not running.
int simulatorFtpPort();
int simulatorHttpPort();

// Lets events run for the given time, or until the condition holds (returns whether it did).
void wait(int ms);
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

} // namespace Screenshots

#define QUORVANE_SCREENSHOT_CAT2(a, b) a##b
#define QUORVANE_SCREENSHOT_CAT(a, b) QUORVANE_SCREENSHOT_CAT2(a, b)
#define QUORVANE_SCREENSHOT(window, ...) \
    static const bool QUORVANE_SCREENSHOT_CAT(screenshotRegistered_, window) = ::Screenshots::add(#window, __VA_ARGS__);
