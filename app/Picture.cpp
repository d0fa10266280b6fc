/*
 * Renders a widget into a PNG file, either at a given path or at one asked for in a dialog.
 * Failures travel back as a text, which the dialog version shows in a box.
 */
#include "app/Picture.h"

#include "app/Application.h"
#include "base/RegularFile.h"

#include <QFile>
#include <QFileDialog>
#include <QPixmap>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

bool saveWidgetPicture(QWidget &widget, const QString &fileName, QString *reason)
{
    // Not through QFile's own open: a FIFO nobody reads would hold it for good.
    const base::OpenedFile opened =
        base::openRegularFile(QFile::encodeName(fileName).toStdString(), O_WRONLY | O_CREAT | O_TRUNC);
    if (opened.fd < 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(opened.reason.c_str());
        return false;
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on leaving; until then this
    // function has to.
    if (!file.open(opened.fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        if (reason)
            *reason = file.errorString();
        return false;
    }
    // The flush brings out write errors, such as a full disk, while they can still be reported.
    const bool saved = widget.grab().save(&file, "PNG") && file.flush();
    // Without a file error it was the grab or the encoding that failed, so a text of our own is
    // used.
    if (!saved && reason)
        *reason =
            file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the picture could not be made");
    return saved;
}

void askAndSaveWidgetPicture(QWidget *parent, QWidget &widget, const QString &suggested, const QString &caption)
{
    const QString fileName = QFileDialog::getSaveFileName(parent, QStringLiteral("Save picture"), suggested,
                                                          QStringLiteral("PNG pictures (*.png)"));
    if (fileName.isEmpty())
        return;
    QString reason;
    if (!saveWidgetPicture(widget, fileName, &reason))
        TApplication::MessageBox(QStringLiteral("Cannot write %1: %2").arg(fileName, reason), caption,
                                 MB_OK | MB_ICONERROR);
}
