/*
 * Runs the built program as a separate process and judges it only by its exit code and by what it
 * writes to standard output and standard error. Every test goes through run(), which gathers those
 * results into an Outcome and stops a program that does not end by itself. The tests cover options
 * that are answered at once, wrong options with and without a display, and the settings folder
 * named in the help. Where surroundings matter, a changed environment is passed to the process, so
 * the test's own stays as it was.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QtTest>

namespace {

// The defaults describe a program that did not end: not finished, code -1 and no output. run()
// returns them unchanged after a timeout.
struct Outcome {
    bool finished = false;
    int code = -1;
    QString out;
    QString err;
};

// Runs the program itself. One that opened its windows would not end by itself, so it is
// stopped after a while and counts as not finished.
Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome outcome;
    // Waits up to 15 seconds. The result is also false when the program could not be started, so
    // that counts as not finished too.
    outcome.finished = process.waitForFinished(15000);
    if (!outcome.finished) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return outcome;
    }
    // After a crash the exit code means nothing, so it is replaced by -1, which no test expects.
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

// The path of the program under test comes from the build as a macro.
const QString program = QStringLiteral(QUORVANE_EXECUTABLE);

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void answersAndEnds_data()
    {
        // The err column holds only the beginning of the expected error text, because the usage
        // that follows it is long.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Quorvane Remote 1.0.0.12\n" << "";
        QTest::newRow("short version") << QStringList{"-v"} << 0 << "Quorvane Remote 1.0.0.12\n" << "";
        // Qt's own options are taken by the application object before ours are read.
        QTest::newRow("after a Qt option") << QStringList{"-platform", "offscreen", "--version"} << 0
                                           << "Quorvane Remote 1.0.0.12\n" << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "quorvane-remote: Unknown option 'bogus'.\n\nUsage: ";
        QTest::newRow("unknown beside a Qt option") << QStringList{"-reverse", "-x"} << 2 << ""
                                                    << "quorvane-remote: Unknown option 'x'.\n\nUsage: ";
        QTest::newRow("stray argument") << QStringList{"file.txt"} << 2 << ""
                                        << "quorvane-remote: Unexpected argument: file.txt\n\nUsage: ";
    }
    void answersAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Outcome outcome = run(program, arguments);
        QVERIFY2(outcome.finished, "the program opened its windows");
        QCOMPARE(outcome.code, code);
        // A good run is compared by its standard output alone. A refused one must leave standard
        // output empty and put message and usage on standard error.
        if (code == 0) {
            QCOMPARE(outcome.out, out);
        } else {
            QCOMPARE(outcome.out, QString());
            QVERIFY2(outcome.err.startsWith(err), qPrintable(outcome.err));
            QVERIFY(outcome.err.contains("--version"));
        }
    }

    // Without any display the GUI application object would abort before reading the options;
    // a wrong one is still reported, and the usage shown, with status 2.
    void wrongOptionWithoutADisplay()
    {
        // Removes the variables that select a platform plugin or point to a display, so the
        // process finds neither, even when the test itself runs on a desktop.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(variable);
        const Outcome outcome = run(program, {"--bogus"}, env);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.code, 2);
        QVERIFY2(outcome.err.startsWith("quorvane-remote: Unknown option 'bogus'.\n\nUsage: "), qPrintable(outcome.err));
    }

    // The help names the settings folder the program would use, which depends on where it lies.
    void helpNamesTheSettingsFolderInUse()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the user's configuration folder into a temporary one, so the expected path is
        // known and does not depend on who runs the test.
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));

        const Outcome portable = run(program, {"--help"}, env);
        QCOMPARE(portable.code, 0);
        // The program as built lies in a writable folder, so the help has to name that very
        // folder, with a slash at the end.
        const QString folder = QFileInfo(program).absolutePath() + u'/';
        QVERIFY2(portable.out.contains("nexgenftp.ini): " + folder + "\n"), qPrintable(portable.out));
        QVERIFY(portable.out.contains("portable layout"));
        QVERIFY(portable.out.contains("secret store"));
        QVERIFY(portable.out.contains("--help-all"));

        // A copy in a folder nobody may write is installed.
        QTemporaryDir bin;
        const QString installed = bin.filePath("quorvane-remote");
        // QFile::copy() takes the permissions along, so the copy can be run like the original.
        QVERIFY(QFile::copy(program, installed));
        // Takes away the right to write but keeps the right to enter the folder, without which the
        // copy could not be started.
        QVERIFY(QFile::setPermissions(bin.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        const Outcome fromInstall = run(installed, {"-h"}, env);
        // Write permission is given back before the results are compared: a failed comparison
        // leaves the function at once, and the temporary folder could not then be emptied.
        QFile::setPermissions(bin.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(fromInstall.code, 0);
        QVERIFY2(fromInstall.out.contains("nexgenftp.ini): " + home.filePath("config") + "/Quorvane Remote/\n"),
                 qPrintable(fromInstall.out));
        QVERIFY(fromInstall.out.contains("files in " + bin.path() + "/\n  serve as defaults"));
    }
};

// Needs only a core application, since the program under test runs in its own process; the test
// itself therefore works without a display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
