#include "app/Settings.h"

#include "app/Application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString &overriddenFileName()
{
    static QString fileName;
    return fileName;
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

QString settingsPlace(const QString &exeName, bool besideExists, bool folderWritable, const QString &xdgConfigHome,
                      const QString &home)
{
    const QString beside = ChangeFileExt(exeName, QStringLiteral(".INI"));
    if (besideExists || folderWritable)
        return beside;
    QString config;
    if (QDir::isAbsolutePath(xdgConfigHome))
        config = xdgConfigHome;
    else if (!home.isEmpty())
        config = home + QStringLiteral("/.config");
    else
        return beside; // nowhere better to go
    return QDir::cleanPath(config + QStringLiteral("/tamor/tamor.INI"));
}

QString settingsFileName()
{
    const QString &overridden = overriddenFileName();
    if (!overridden.isEmpty())
        return overridden;
    const QString exeName = TApplication::ExeName();
    const QString beside = ChangeFileExt(exeName, QStringLiteral(".INI"));
    const QByteArray folder = QFile::encodeName(QFileInfo(exeName).absolutePath());
    // access() rather than a look at the mode bits: it answers for this user
    // (root may write anywhere but on a read-only mount).
    const bool writable = ::access(folder.constData(), W_OK) == 0;
    return settingsPlace(exeName, QFileInfo::exists(beside), writable, qEnvironmentVariable("XDG_CONFIG_HOME"),
                         qEnvironmentVariable("HOME"));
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
