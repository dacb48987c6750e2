#pragma once

#include <QList>

class SkinnedWindow;

// The program's nine windows, created once, hidden, in the fixed order; the first is the main
// window. Each is also reachable through its global reference (Form1 ... Form10).
namespace WindowSet {

// Creates the windows in order; a failing creation step is reported and creation goes on.
void create();
// Every window in creation order (only those created).
QList<SkinnedWindow*> all();
// Hides every visible window with its hide handler, then destroys all of them.
void destroy();

} // namespace WindowSet
