/*
 * Drives a recorder from the main window: picks the file, starts and ends the recording and keeps
 * the panel's row count current. startAsking() ends in start(), so both roads share one error
 * message and one recordingChanged signal. Readings do not touch the panel; they arm a single-shot
 * timer whose timeout calls showRows(). A failure while recording comes back through
 * recorder_.onFailure, set in the constructor.
 */
#include "ui/Recording.h"

#include "app/Application.h"
#include "app/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr int RowsShownEveryMs = 500;

} // namespace

RecordingControl::RecordingControl(QWidget *parent, QLabel *panel)
    : QObject(parent)
    , parent_(parent)
    , panel_(panel)
    , rowsShown_(new QTimer(this))
{
    // The row count follows at most twice a second, not at every reading.
    rowsShown_->setSingleShot(true);
    rowsShown_->setInterval(RowsShownEveryMs);
    connect(rowsShown_, &QTimer::timeout, this, &RecordingControl::showRows);
    // The text is copied for the delayed box, since the string passed in need not outlive this
    // call; with this as context, the box is dropped if the control is gone by then.
    recorder_.onFailure = [this](const std::string &message) {
        showRows();
        emit recordingChanged(false);
        // After the tick that wrote the row: a box of its own loop would
        // hold polling back.
        QTimer::singleShot(0, this, [this, text = QString::fromStdString(message)] { showFailure(text); });
    };
}

QString RecordingControl::suggestedName()
{
    // The quotes keep "tamor-" literal: unquoted, its m would be read as minutes. Fields run from
    // year to second, so names sort by time.
    return QDateTime::currentDateTime().toString(QStringLiteral("'tamor-'yyyyMMdd-HHmmss'.csv'"));
}

bool RecordingControl::startAsking(const QString &port)
{
    QString folder;
    {
        // The block closes the settings before the dialog, which may stand open for long; they are
        // opened afresh for the write below.
        const TIniFile settings = openSettings();
        folder = fromSettingsText(settings.ReadString("Recording", "Folder", ""));
    }
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString path =
        QFileDialog::getSaveFileName(parent_, QStringLiteral("Start recording"), QDir(folder).filePath(suggestedName()),
                                     QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return false;
    if (!start(path, port))
        return false;
    // Remembered only for a recording that started.
    guard([&] {
        TIniFile settings = openSettings();
        settings.WriteString("Recording", "Folder", settingsText(QFileInfo(path).absolutePath()));
    });
    return true;
}

bool RecordingControl::start(const QString &path, const QString &port)
{
    std::string error;
    const RecordingInfo info{"Tamor", QCoreApplication::applicationVersion().toStdString(), port.toStdString()};
    if (!recorder_.start(QFile::encodeName(path).toStdString(), info, error)) {
        showFailure(QStringLiteral("Recording not started: %1").arg(QString::fromLocal8Bit(error.c_str())));
        return false;
    }
    showRows();
    emit recordingChanged(true);
    return true;
}

void RecordingControl::stop()
{
    if (!recorder_.recording())
        return;
    recorder_.stop();
    rowsShown_->stop();
    showRows();
    emit recordingChanged(false);
}

void RecordingControl::comment(const QString &text)
{
    recorder_.comment(text.toStdString());
}

void RecordingControl::reading(const control::Reading &)
{
    // A running timer is left alone: with readings every 100 ms, restarting it each time would
    // keep the 500 ms from ever running out, and the count would stand still.
    if (recorder_.recording() && !rowsShown_->isActive())
        rowsShown_->start();
}

void RecordingControl::showRows()
{
    if (!recorder_.recording()) {
        panel_->clear();
        panel_->setToolTip(QString());
        return;
    }
    panel_->setText(QStringLiteral("REC %1 rows").arg(recorder_.rows()));
    panel_->setToolTip(QStringLiteral("Recording to %1").arg(QString::fromLocal8Bit(recorder_.path().c_str())));
}

void RecordingControl::showFailure(const QString &message)
{
    if (TApplication::headless()) {
        TApplication::MessageBox(message, QStringLiteral("Recording"), MB_OK | MB_ICONWARNING);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Recording"), message, QMessageBox::Ok, parent_);
    box->setObjectName(QStringLiteral("RecordingMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
