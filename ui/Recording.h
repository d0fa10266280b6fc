#pragma once

// The recording as the operator drives it: "Start recording…" asks for a
// file (a suggested name in the folder used last, kept in the settings file
// under "Recording"), "Stop recording" ends it, and a status panel shows
// that it runs and how many rows it holds. A write that fails stops it with
// one message that names the file and the error; the message is not modal,
// so polling goes on.

#include "control/UnitStream.h"
#include "record/Recorder.h"

#include <QObject>
#include <QString>

class QLabel;
class QTimer;
class QWidget;

class RecordingControl : public QObject, public control::Listener
{
    Q_OBJECT

public:
    // panel shows the recording; parent is the window the dialogs belong to.
    RecordingControl(QWidget *parent, QLabel *panel);

    // Listens from construction on, so set-points sent before a start are known.
    Recorder &recorder() { return recorder_; }

    // The save dialog, then a start; false when cancelled or refused.
    bool startAsking(const QString &port);
    // A start without asking; a refusal is shown as a message.
    bool start(const QString &path, const QString &port);
    void stop();
    bool recording() const { return recorder_.recording(); }
    void comment(const QString &text);

    // The name the save dialog suggests now: tamor-YYYYMMDD-HHMMSS.csv.
    static QString suggestedName();

signals:
    void recordingChanged(bool recording);

private:
    void reading(const control::Reading &) override;
    void showRows();
    void showFailure(const QString &message);

    Recorder recorder_;
    QWidget *parent_;
    QLabel *panel_;
    QTimer *rowsShown_;
};
