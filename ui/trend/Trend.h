#pragma once

// The trend window: the channels against time, fed by the session's
// reading stream. Created hidden; it lives for the whole run and keeps
// gathering while closed (closing only hides it, and a hidden plot is not
// painted). Its place and span come from the settings file section "Trend"
// (Top, Left, Span in seconds, 0 for all) and are saved whenever it closes.

#include "app/Form.h"
#include "control/UnitStream.h"
#include "ui/trend/TrendPlot.h"
#include "ui/trend/TrendSeries.h"

class QComboBox;
class QPushButton;

class TTrend : public TForm, public control::Listener
{
    Q_OBJECT

public:
    TTrend();

    trend::TrendSeries &series() { return series_; }

    trend::TrendPlot *Plot;
    QComboBox *SpanBox; // items in the order of trend::Spans
    QPushButton *PauseButton; // "Pause", "Resume" while paused
    QPushButton *SaveButton; // "Save picture…"

    // The plot as a PNG picture; false when it could not be written, with
    // why in reason. Anything but a regular file at the path is refused.
    bool savePicture(const QString &fileName, QString *reason = nullptr);

    void reading(const control::Reading &reading) override;
    void setPointSent(const control::SetPoint &setPoint) override;
    void linkChanged(control::LinkState state, control::SteadyTime at) override;

protected:
    void FormClose(TCloseAction &Action) override;

private:
    void SpanBoxChange();
    void PauseButtonClick();
    void SaveButtonClick();

    trend::TrendSeries series_;
};

extern TTrend *Trend;
