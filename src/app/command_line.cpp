/*
 * Interprets the program's arguments with Qt's command line parser. Two checks work on the raw
 * list before any application object exists and let the caller decide whether a console-only
 * object will do; handle() then needs such an object, prints the answer or the error and gives the
 * exit status. No state is kept between the calls, as each one that parses builds a new Parser.
 */
#include "app/command_line.h"

#include "settings/settings_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

const QString webEngineArgs = QStringLiteral("--webEngineArgs");

QStringList ours(const QStringList& arguments)
{
    // Only an argument equal to the whole marker cuts the list: "prog --version --webEngineArgs
    // --x" leaves "prog --version". The program name stays in front, where the parser expects it.
    const qsizetype end = arguments.indexOf(webEngineArgs);
    return end < 0 ? arguments : arguments.first(end);
}

// What --help says besides the options: where the settings and the passwords go.
QString description()
{
    const SettingsFolders& folders = SettingsFolders::ofThisProgram();
    QString text = QStringLiteral(
                       "Remote control and FTP file manager for a game console running the neXgen or EvoX\n"
                       "dashboard.\n\n"
                       "Settings files (nexgenhttp.ini, evoxftp.ini, nexgenftp.ini): %1\n")
                       .arg(folders.inUse());
    if (folders.portable) {
        text += QStringLiteral("  beside the executable, as its folder is writable (portable layout).\n");
    } else {
        text += QStringLiteral("  the executable's folder is read-only (installed layout); files in %1\n"
                               "  serve as defaults until the first save.\n")
                    .arg(folders.executable);
    }
    text += QStringLiteral("FTP passwords: the desktop's secret store (GNOME Keyring, KWallet), one entry\n"
                           "  per FTP window, never the settings files.");
    return text;
}

// The member order matters: parser must exist before the two options are added to it, and both
// must be added before the constructor body parses.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    bool parsed = false;

    // parse() only reports failure, whereas process() would print and end the program by itself.
    explicit Parser(const QStringList& arguments) { parsed = parser.parse(ours(arguments)); }

    bool helpAll() const { return parser.isSet(QStringLiteral("help-all")); }
};

} // namespace

namespace CommandLine {

bool answersWithoutDisplay(const QStringList& arguments)
{
    // Qt's own options are still in this raw list and unknown to the parser, so "-platform
    // offscreen --version" fails to parse and gives false.
    const Parser p(arguments);
    // --help-all lists Qt's GUI options, which only the GUI application object knows.
    return p.parsed && p.parser.positionalArguments().isEmpty() && !p.helpAll()
           && (p.parser.isSet(p.help) || p.parser.isSet(p.version));
}

bool displayConfigured(const QStringList& arguments)
{
    // A variable that is set but empty counts as missing.
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    // Qt takes its options with one dash or two.
    for (const QString& argument : ours(arguments))
        for (const QLatin1String option : {QLatin1String("platform"), QLatin1String("display")})
            if (argument == u'-' + option || argument == QLatin1String("--") + option)
                return true;
    return false;
}

std::optional<int> handle(const QCoreApplication& app)
{
    Parser p(app.arguments());
    p.parser.setApplicationDescription(description());
    QString error;
    // Errors are settled before any option is answered: "--help extra" returns 2, not the plain
    // help with 0.
    if (!p.parsed)
        error = p.parser.errorText();
    else if (!p.parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument: ") + p.parser.positionalArguments().first();
    if (!error.isEmpty()) {
        QTextStream(stderr) << "quorvane-remote: " << error << "\n\n"
                            << p.parser.helpText();
        return 2;
    }
    if (p.helpAll())
        p.parser.process(ours(app.arguments())); // prints Qt's own options too, exits with 0
    // Tested before help, so giving both options prints only the version.
    if (p.parser.isSet(p.version)) {
        QTextStream(stdout) << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
                            << '\n';
        return 0;
    }
    if (p.parser.isSet(p.help)) {
        QTextStream(stdout) << p.parser.helpText();
        return 0;
    }
    // After a run with the console-only object, the caller goes on to create the GUI object and
    // calls handle() again.
    return std::nullopt;
}

} // namespace CommandLine
