#include "app/Settings.h"

#include "app/Application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString &overriddenFileName()
{
    static QString fileName;
    return fileName;
}

// $XDG_CONFIG_HOME/tamor/tamor.INI, else $HOME/.config/tamor/tamor.INI; empty
// when neither names a place.
QString userSettingsPlace(const QString &xdgConfigHome, const QString &home)
{
    QString config;
    if (QDir::isAbsolutePath(xdgConfigHome))
        config = xdgConfigHome;
    else if (!home.isEmpty())
        config = home + QStringLiteral("/.config");
    else
        return {};
    return QDir::cleanPath(config + QStringLiteral("/tamor/tamor.INI"));
}

QString homeOfAccount()
{
    const passwd *account = ::getpwuid(::getuid());
    return account && account->pw_dir ? QFile::decodeName(account->pw_dir) : QString();
}

} // namespace

QString ChangeFileExt(const QString &fileName, const QString &extension)
{
    const qsizetype nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > nameStart)
        return fileName.left(dot) + extension;
    return fileName + extension;
}

bool isInstalledProgram(const QString &exeName)
{
    // The marker's path from the install's bindir, as the build configured it.
    return QFileInfo(QFileInfo(exeName).absolutePath() + QStringLiteral("/" TAMOR_INSTALLED_MARKER)).isFile();
}

QString settingsPlace(const QString &exeName, bool besideExists, bool folderWritable, const QString &xdgConfigHome,
                      const QString &home)
{
    const QString beside = ChangeFileExt(exeName, QStringLiteral(".INI"));
    if (besideExists || folderWritable)
        return beside;
    const QString user = userSettingsPlace(xdgConfigHome, home);
    return user.isEmpty() ? beside : user; // nowhere better to go
}

QString installedSettingsPlace(const QString &xdgConfigHome, const QString &home, const QString &accountHome)
{
    for (const QString &place : {userSettingsPlace(xdgConfigHome, home), userSettingsPlace({}, accountHome)})
        if (!place.isEmpty())
            return place;
    return userSettingsPlace({}, QStringLiteral("/"));
}

QString settingsFileName()
{
    const QString &overridden = overriddenFileName();
    if (!overridden.isEmpty())
        return overridden;
    const QString exeName = TApplication::ExeName();
    const QString xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString home = qEnvironmentVariable("HOME");
    // A file an earlier version left beside an installed program is neither
    // read nor written: the program's folder is no user's.
    if (isInstalledProgram(exeName))
        return installedSettingsPlace(xdgConfigHome, home, home.isEmpty() ? homeOfAccount() : QString());
    const QString beside = ChangeFileExt(exeName, QStringLiteral(".INI"));
    const QByteArray folder = QFile::encodeName(QFileInfo(exeName).absolutePath());
    // access() rather than a look at the mode bits: it answers for this user
    // (root may write anywhere but on a read-only mount).
    const bool writable = ::access(folder.constData(), W_OK) == 0;
    return settingsPlace(exeName, QFileInfo::exists(beside), writable, xdgConfigHome, home);
}

void setSettingsFileName(const QString &fileName)
{
    overriddenFileName() = fileName;
}

TIniFile openSettings()
{
    const QString fileName = settingsFileName();
    const QString folder = QFileInfo(fileName).absolutePath();
    // Only the per-user place may lack its folder; the folder of the
    // executable or of an override is never made. The XDG base directory
    // rules ask for 0700 on the folders they make.
    if (overriddenFileName().isEmpty() && folder != QFileInfo(TApplication::ExeName()).absolutePath()
        && !QFileInfo::exists(folder)) {
        QString path;
        for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            ::mkdir(QFile::encodeName(path).constData(), 0700); // an existing one answers EEXIST
        }
    }
    return TIniFile(QFile::encodeName(fileName).toStdString());
}

std::string settingsText(const QString &text)
{
    return text.toStdString();
}

QString fromSettingsText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
