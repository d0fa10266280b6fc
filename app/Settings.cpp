#include "app/Settings.h"

#include "app/Application.h"

#include <QFile>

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

QString SettingsFileName()
{
    const QString &overridden = overriddenFileName();
    if (!overridden.isEmpty())
        return overridden;
    return ChangeFileExt(TApplication::ExeName(), QStringLiteral(".INI"));
}

void SetSettingsFileName(const QString &fileName)
{
    overriddenFileName() = fileName;
}

TIniFile OpenSettings()
{
    return TIniFile(QFile::encodeName(SettingsFileName()).toStdString());
}

std::string SettingsText(const QString &text)
{
    return text.toStdString();
}

QString FromSettingsText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
