/*
 * Keeps the given name as both file name and path; reads give an empty QString and writes change
 * nothing.
 */
#include "platform/settings_file.h"

// Placeholder until the INI module lands.
SettingsFile::SettingsFile(const QString& fileName) : m_fileName(fileName), m_path(fileName) {}
QString SettingsFile::read(const QString&) const { return QString(); }
void SettingsFile::write(const QString&, const QString&) {}
QString SettingsFile::readPassword() const { return QString(); }
void SettingsFile::savePassword(const QString&) {}
