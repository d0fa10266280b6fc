/*
 * Gathers the session's readings, set-points and link breaks into one series and shows them in a
 * plot. The listener calls write to the series and then tell the plot, which holds a reference to
 * it and decides itself when to repaint. Pausing therefore affects the view alone, and gathering
 * goes on. The span is chosen by index into trend::Spans but stored in seconds.
 */
#include "ui/trend/Trend.h"

#include "app/Application.h"
#include "app/Picture.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WindowPlace.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TTrend *Trend = nullptr;

namespace {

constexpr std::string_view Section = "Trend";
// No InitMax: the trend always opens unmaximised.
constexpr WindowPlace Place{Section, false};

int spanIndexForSeconds(int seconds)
{
    // A length in seconds that matches no span, as from an edited file, falls back to ten minutes;
    // 0 matches the span that shows everything.
    for (std::size_t i = 0; i < trend::Spans.size(); ++i)
        if (trend::spanLength(trend::Spans[i]).count() == seconds)
            return int(i);
    return 1; // 10 min
}

} // namespace

TTrend::TTrend()
{
    setWindowTitle(QStringLiteral("Trend"));
    SetClientSize(760, 420);

    // series_ is passed by reference, so what the listener calls append is there at the next
    // paint.
    Plot = new trend::TrendPlot(series_, Client());
    Plot->setObjectName(QStringLiteral("Plot"));

    SpanBox = new QComboBox(Client());
    SpanBox->setObjectName(QStringLiteral("SpanBox"));
    for (trend::Span span : trend::Spans)
        SpanBox->addItem(trend::spanText(span));

    PauseButton = new QPushButton(QStringLiteral("Pause"), Client());
    PauseButton->setObjectName(QStringLiteral("PauseButton"));
    SaveButton = new QPushButton(QStringLiteral("Save picture…"), Client());
    SaveButton->setObjectName(QStringLiteral("SaveButton"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(SpanBox);
    bar->addWidget(PauseButton);
    bar->addStretch();
    bar->addWidget(SaveButton);
    auto *column = new QVBoxLayout(Client());
    column->setContentsMargins(4, 4, 4, 4);
    column->addLayout(bar);
    column->addWidget(Plot, 1);

    const TIniFile settings = openSettings();
    Place.read(*this, settings, {.top = (screenHeight() - 480) / 2, .left = (screenWidth() - 760) / 2});
    SpanBox->setCurrentIndex(spanIndexForSeconds(settings.ReadInteger(Section, "Span", 600)));
    // The combo box is not connected yet, so the stored span has to be handed to the plot here.
    Plot->setSpan(trend::Spans[std::size_t(SpanBox->currentIndex())]);

    connect(SpanBox, &QComboBox::currentIndexChanged, this, [this] { SpanBoxChange(); });
    connect(PauseButton, &QPushButton::clicked, this, [this] { PauseButtonClick(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
}

void TTrend::SpanBoxChange()
{
    const int index = SpanBox->currentIndex();
    // Qt gives -1 for no selection, which must not be used to index Spans.
    if (index >= 0)
        Plot->setSpan(trend::Spans[std::size_t(index)]);
}

void TTrend::PauseButtonClick()
{
    Plot->setPaused(!Plot->paused());
    // The text names what the next click does and is taken from the plot, which holds the paused
    // state.
    PauseButton->setText(Plot->paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void TTrend::SaveButtonClick()
{
    askAndSaveWidgetPicture(this, *Plot, QStringLiteral("trend.png"), QStringLiteral("Trend"));
}

bool TTrend::savePicture(const QString &fileName, QString *reason)
{
    return saveWidgetPicture(*Plot, fileName, reason);
}

void TTrend::reading(const control::Reading &reading)
{
    // Appended whether or not the plot is paused or visible; dataChanged decides if there is
    // anything to paint.
    series_.append(reading.channel, reading.received, reading.value);
    Plot->dataChanged();
}

void TTrend::setPointSent(const control::SetPoint &setPoint)
{
    series_.mark(setPoint.sent, setPoint.laser, setPoint.position);
    Plot->dataChanged();
}

void TTrend::linkChanged(control::LinkState state, control::SteadyTime)
{
    // Marks a break, so that the plot does not draw a line across the time without a link. Other
    // link states leave the line whole.
    if (state == control::LinkState::ClosedByOperator || state == control::LinkState::ClosedByFailure)
        series_.gap();
}

void TTrend::FormClose(TCloseAction &)
{
    // The close action stays caHide: the window goes on gathering.
    TIniFile settings = openSettings();
    Place.write(*this, settings);
    // Seconds and not the index, so the stored value keeps its meaning if the order of Spans
    // changes.
    settings.WriteInteger(Section, "Span",
                          std::int32_t(trend::spanLength(trend::Spans[std::size_t(SpanBox->currentIndex())]).count()));
}
