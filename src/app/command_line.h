#pragma once

#include <QStringList>

#include <optional>

class QCoreApplication;

// The program's command line: --help, --help-all, --version, and Qt's own options, which the
// application object takes out before we look. Arguments from "--webEngineArgs" on belong to
// the web engine and are left to it.
namespace CommandLine {

// Whether the arguments, as given, ask for --help or --version and nothing we cannot read:
// these are answered without a display, so they work over ssh and in scripts.
bool answersWithoutDisplay(const QStringList& arguments);

// Whether the environment or the arguments name a display or a platform for Qt at all.
// Without one the GUI application object aborts before our options could be read, so the
// program reads them first and reports a wrong one itself.
bool displayConfigured(const QStringList& arguments);

// Reads the application's arguments. Returns the exit status when the program ends here: 0
// after --help or --version (printed on stdout), 2 for an unknown option or an argument the
// program does not take (the reason and the usage on stderr). Returns nothing when the
// windows are to start.
std::optional<int> handle(const QCoreApplication& app);

} // namespace CommandLine
