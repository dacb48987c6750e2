#include "settings/settings_file.h"

#include "settings/secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString section = QStringLiteral("cfg");
const QString passwordKey = QStringLiteral("xboxpass");

QString withSeparator(QString folder)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}
} // namespace

SettingsFolders SettingsFolders::decide(const QString& executableFolder, const QString& configFolder)
{
    SettingsFolders folders;
    folders.executable = withSeparator(executableFolder);
    folders.config = withSeparator(configFolder);
    // The same rule as for writing a settings file, so the folder chosen is one a save can
    // write (and root, for whom access(2) allows everything, sees a folder without write bits
    // as read-only here too).
    const QFileInfo info(executableFolder);
    folders.portable = info.isDir() && IniFile::mayWrite(info);
    return folders;
}

const SettingsFolders& SettingsFolders::ofThisProgram()
{
    static const SettingsFolders folders = decide(
        QCoreApplication::applicationDirPath(), QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    return folders;
}

SettingsFile::SettingsFile(const QString& fileName) : SettingsFile(fileName, SettingsFolders::ofThisProgram()) {}

SettingsFile::SettingsFile(const QString& fileName, const SettingsFolders& folders)
    : m_fileName(fileName), m_path(folders.inUse() + fileName), m_ini(m_path)
{
    if (!folders.portable)
        m_defaults.emplace(folders.executable + fileName);
}

const IniFile& SettingsFile::source() const
{
    if (m_defaults && !QFileInfo::exists(m_path))
        return *m_defaults;
    return m_ini;
}

QString SettingsFile::read(const QString& key) const
{
    return source().readString(section, key);
}

void SettingsFile::write(const QString& key, const QString& value)
{
    if (m_defaults && !QFileInfo::exists(m_path)) {
        // The first save of an installed program: the configuration folder may not exist yet
        // (a folder that cannot be made fails in the write below, naming the file), and the
        // default's other lines are kept, as every write keeps them.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        if (const std::optional<QByteArray> defaults = IniFile::readWhole(m_defaults->path())) {
            QSaveFile copy(m_path);
            if (copy.open(QIODevice::WriteOnly) && copy.write(*defaults) == defaults->size())
                copy.commit();
        }
    }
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

QCoro::Task<QString> SettingsFile::readPassword(const QObject* caller) const
{
    const SecretStore::Lookup stored = co_await SecretStore::fetch(passwordEntry(), caller);
    if (stored.status == SecretStore::Status::Found)
        co_return stored.secret;
    // Files written before the store was used hold the password in the clear.
    co_return read(passwordKey);
}

QCoro::Task<bool> SettingsFile::savePassword(QString password, const QObject* caller)
{
    const bool kept = co_await SecretStore::store(passwordEntry(), password, caller);
    if (kept || !read(passwordKey).isEmpty())
        write(passwordKey, QString());
    co_return kept;
}
