/*
 * Builds the About box's text and opens the manual in a window of its own. The text joins build
 * constants, the running Qt's version and the settings file's path. manualPlaces picks a path by
 * where the executable lies, and TManual::open takes such a path, checks it and hands it to the
 * browser as Markdown.
 */
#include "ui/Help.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/BuildInfo.h"
#include "ui/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

QString aboutText()
{
    QString build = QStringLiteral("%1, %2").arg(QLatin1String(BuildCompiler), QLatin1String(BuildType));
    if (*BuildDescribe)
        build += QStringLiteral(", git %1").arg(QLatin1String(BuildDescribe));
    // All six values go in through one arg call, so a percent sign in the licence or the path is
    // not taken for a place marker.
    return QStringLiteral("Tamor %1\n\n"
                          "Build: %2, against Qt %3\n"
                          "Runs on Qt %4\n\n"
                          "%5\n\n"
                          "Settings file: %6")
        .arg(QLatin1String(ProgramVersion), build, QLatin1String(QT_VERSION_STR), QLatin1String(qVersion()),
             QString::fromUtf8(BuildLicence).trimmed(), QDir::toNativeSeparators(settingsFileName()));
}

QStringList manualPlaces()
{
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString tree = QFileInfo(QString::fromUtf8(BuildTree)).canonicalFilePath();
    // Both paths are canonical, so links do not matter. A tree that is gone gives an empty path;
    // without the first test its "/" would match every absolute path. The added slash keeps
    // /src/build2 from counting as inside /src/build.
    if (!tree.isEmpty() && (here == tree || here.startsWith(tree + QLatin1Char('/'))))
        return {QString::fromUtf8(SourceManual)};
    return {QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                            + QLatin1String(InstalledDocFromBin) + QStringLiteral("/README.md"))};
}

TManual::TManual()
{
    setObjectName(QStringLiteral("Manual"));
    setWindowTitle(QStringLiteral("Tamor manual"));
    resize(720, 640);
    browser = new QTextBrowser(Client());
    browser->setObjectName(QStringLiteral("Browser"));
    // Links of the manual's own folder open here; none leaves the machine.
    browser->setOpenExternalLinks(false);
    auto *layout = new QVBoxLayout(Client());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
}

bool TManual::open(const QString &path)
{
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return false;
    // From the file itself, so its pictures are found beside it.
    browser->setSource(QUrl::fromLocalFile(file.absoluteFilePath()), QTextDocument::MarkdownResource);
    setWindowTitle(QStringLiteral("Tamor manual: %1").arg(QDir::toNativeSeparators(file.absoluteFilePath())));
    return true;
}
