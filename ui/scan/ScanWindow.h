#pragma once

// The scan window: a scan's parameters, Start, Pause, Resume and Abort over
// the one scanner the main window owns, its progress and state, and the
// X-Y plot of a chosen channel. It hears the scanner as an observer (the
// window set adds it). Its place is kept in the settings file section
// "ScanWindow"; the parameters in "Scan" (ScanSettings.h), read when it is
// made and written when a scan starts. Closing only hides it.

#include "app/Form.h"
#include "scan/Scan.h"
#include "ui/scan/ScanPlot.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

class TScan : public TForm, public scan::Observer
{
    Q_OBJECT

public:
    // portName names the port in the scan's file.
    TScan(scan::Scanner &scanner, std::function<std::string()> portName);

    const scanwindow::ScanPlotModel &model() const { return model_; }
    // The parameters as the controls give them; setParameters shows them.
    scan::Parameters parameters() const;
    void setParameters(const scan::Parameters &parameters);

    QComboBox *LaserBox; // "1", "2"
    QDoubleSpinBox *StartEdit;
    QDoubleSpinBox *StopEdit;
    QDoubleSpinBox *StepEdit;
    QCheckBox *PointsCheck; // a number of points instead of the step
    QSpinBox *PointsEdit;
    QComboBox *SweepBox; // in the order of scan::Sweep
    QSpinBox *RepeatsEdit;
    QSpinBox *SettleEdit; // ms
    QSpinBox *SamplesEdit;
    QComboBox *EndBox; // in the order of scan::EndAction
    QPushButton *StartButton;
    QPushButton *PauseButton;
    QPushButton *ResumeButton;
    QPushButton *AbortButton;
    QProgressBar *Progress;
    QLabel *ProgressLabel; // "point 3 of 10, 0:12 left"
    QLabel *StatusLabel; // the state and its reason, or why a start was refused
    QComboBox *ChannelBox; // the channels in table order
    scanwindow::ScanPlot *Plot;
    QPushButton *SaveButton; // "Save picture…"

    // The plot as a PNG picture; false when it could not be written, with
    // why in reason. Anything but a regular file at the path is refused.
    bool savePicture(const QString &fileName, QString *reason = nullptr);

    void scanStarted(const scan::Parameters &parameters, std::size_t points) override;
    void pointDone(const scan::PointResult &result) override;
    void scanStateChanged(scan::State state) override;

protected:
    void FormClose(TCloseAction &Action) override;

private:
    void StartButtonClick();
    void PauseButtonClick();
    void ResumeButtonClick();
    void AbortButtonClick();
    void ChannelBoxChange();
    void SaveButtonClick();
    void PointsCheckClick();
    void showState();
    void showProgress();

    scan::Scanner &scanner_;
    std::function<std::string()> portName_;
    scanwindow::ScanPlotModel model_;
    QTimer progressTimer_;
};

extern TScan *Scan;
