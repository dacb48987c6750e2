#pragma once

#include <QCoroTask>
#include <QList>

#include <functional>

class SkinnedWindow;

// The program's nine windows, created once, hidden, in the fixed order; the first is the main
// window. Each is also reachable through its global reference (Form1 ... Form10).
namespace WindowSet {

// Creates the windows in order; a failing creation step is reported and creation goes on.
// mainCreated runs as soon as the main window and its creation step are done: start-up shows
// the main window there, and the hidden windows are built after its first paint (a short while
// at most), all in one go, so nothing can be clicked before all exist. Without a shown main
// window all are built before this returns. The task completes once the FTP windows' password
// fields hold the keyring's answers; with the main window gone first it ends cancelled.
QCoro::Task<void> create(std::function<void()> mainCreated = {});
// Every window in creation order (only those created).
QList<SkinnedWindow*> all();
// The main window's minimise: every other visible window goes down with it (hidden, without
// its hide handler) and comes back when the main window is restored. While down they still
// count as open, so ending the program meanwhile runs their hide handlers all the same.
void minimiseWithMain();
void restoreWithMain();
// Hides every open window with its hide handler, then destroys all of them.
void destroy();

} // namespace WindowSet
