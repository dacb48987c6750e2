#pragma once

#include "settings/ini_file.h"

#include <QString>

// A window's settings file: an INI file beside the executable, section "cfg". The full path is
// worked out once, at construction, whatever the working directory.
class SettingsFile
{
public:
    explicit SettingsFile(const QString& fileName);

    const QString& path() const { return m_path; }

    // The value of key in section "cfg", or "" when the file, section or key is missing.
    QString read(const QString& key) const;
    // Writes key=value in section "cfg" at once; throws Failure("Unable to write to " + path()).
    void write(const QString& key, const QString& value);

    // FTP windows: the password from the secret store entry (named after the file and
    // "xboxpass"); without an entry, or without a store, the file's plain "xboxpass" value.
    QString readPassword() const;
    // Stores the password in the secret store, then writes "xboxpass" empty. A store that
    // refuses throws Failure with the store's message and leaves "xboxpass" as it was.
    void savePassword(const QString& password);
    // Starts reading the file's secret-store entry ahead of readPassword() (start-up does this
    // before building its windows, so the keyring answers while they are built).
    static void prefetchPassword(const QString& fileName);

private:
    QString passwordEntry() const;

    QString m_fileName;
    QString m_path;
    IniFile m_ini;
};
