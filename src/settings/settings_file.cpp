#include "settings/settings_file.h"

#include "settings/secret_store.h"

#include <QCoreApplication>

namespace {
const QString section = QStringLiteral("cfg");
const QString passwordKey = QStringLiteral("xboxpass");

QString besideExecutable(const QString& fileName)
{
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + fileName;
}
} // namespace

SettingsFile::SettingsFile(const QString& fileName)
    : m_fileName(fileName), m_path(besideExecutable(fileName)), m_ini(m_path)
{
}

QString SettingsFile::read(const QString& key) const
{
    return m_ini.readString(section, key);
}

void SettingsFile::write(const QString& key, const QString& value)
{
    m_ini.writeString(section, key, value);
}

static QString passwordEntryOf(const QString& fileName)
{
    return fileName + u'/' + passwordKey;
}

QString SettingsFile::passwordEntry() const
{
    return passwordEntryOf(m_fileName);
}

void SettingsFile::prefetchPassword(const QString& fileName)
{
    SecretStore::prefetch(passwordEntryOf(fileName));
}

QString SettingsFile::readPassword() const
{
    const SecretStore::Lookup stored = SecretStore::fetch(passwordEntry());
    if (stored.status == SecretStore::Status::Found)
        return stored.secret;
    // Files written before the store was used hold the password in the clear.
    return read(passwordKey);
}

void SettingsFile::savePassword(const QString& password)
{
    SecretStore::store(passwordEntry(), password);
    write(passwordKey, QString());
}
