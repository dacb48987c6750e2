#pragma once

#include "settings/ini_file.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// Where the settings files lie, one rule for each of two layouts. Portable: while the
// executable's folder is writable (a build tree, a folder unpacked from the portable archive, a
// USB stick), beside the executable. Installed: otherwise (/usr/bin), in the user's
// configuration folder, created on the first save; until a file exists there, the one beside
// the executable (a default the packager put there) is read in its place.
struct SettingsFolders {
    QString executable; // the executable's folder, ending in '/'
    QString config;     // the user's configuration folder, ending in '/'
    bool portable = true;

    // Where the files are saved.
    const QString& inUse() const { return portable ? executable : config; }

    // The layout for these two folders, decided by whether executableFolder may be written.
    static SettingsFolders decide(const QString& executableFolder, const QString& configFolder);
    // This program's layout, decided once per run (the application's name must be set, as it
    // names the configuration folder).
    static const SettingsFolders& ofThisProgram();
};
// A window's settings file: an INI file in the settings folder (see SettingsFolders), section
// "cfg". The full path is worked out once, at construction, whatever the working directory.
class SettingsFile
{
public:
    explicit SettingsFile(const QString& fileName);
    SettingsFile(const QString& fileName, const SettingsFolders& folders);

    // Where the file is saved.
    const QString& path() const { return m_path; }

    // The value of key in section "cfg", or "" when the file, section or key is missing.
    QString read(const QString& key) const;
    // Writes key=value in section "cfg" at once; throws Failure("Unable to write to " + path()).
    void write(const QString& key, const QString& value);

    // FTP windows: the password from the secret store entry (named after the file and
    // "xboxpass"); without an entry, or without a store, the file's plain "xboxpass" value.
    // The store is awaited (see SecretStore: the caller's going away cancels the wait).
    QCoro::Task<QString> readPassword(const QObject* caller = nullptr) const;
    // Stores the password in the secret store, then writes "xboxpass" empty. Without a store it
    // gives false and keeps no password either: a clear-text "xboxpass" left from earlier is
    // emptied, so the next start asks for the password as the user was told. A store that
    // refuses fails with the store's message and leaves "xboxpass" as it was.
    QCoro::Task<bool> savePassword(QString password, const QObject* caller = nullptr);
    // Starts reading the file's secret-store entry ahead of readPassword() (start-up does this
    // before building its windows, so the keyring answers while they are built).
    static void prefetchPassword(const QString& fileName);

private:
    QString passwordEntry() const;

    // The file to read: the saved one, or in the installed layout before the first save, the
    // default beside the executable.
    const IniFile& source() const;

    QString m_fileName;
    QString m_path;
    IniFile m_ini;
    // Installed layout only: the default beside the executable.
    std::optional<IniFile> m_defaults;
};
