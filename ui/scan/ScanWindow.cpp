/*
 * Builds the scan window and ties its controls to the scanner. The buttons send requests to the
 * scanner; what the window shows comes back through the observer calls, which feed the plot model,
 * and through showState, which reads the scanner's state afresh. Parameters pass between the
 * controls and scan::Parameters in both directions, at construction from the settings and at each
 * started scan. The combo boxes carry meaning by index, so their items must keep the order of the
 * values they stand for.
 */
#include "ui/scan/ScanWindow.h"

#include "app/Application.h"
#include "app/Picture.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WindowPlace.h"
#include "control/protocol/Channels.h"
#include "ui/scan/ScanSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <chrono>

TScan *Scan = nullptr;

namespace {

constexpr std::string_view PlaceSection = "ScanWindow";
// The second argument is the same as for the trend window: the window opens unmaximised.
constexpr WindowPlace Place{PlaceSection, false};
constexpr std::chrono::milliseconds ProgressEvery{500};

// One decimal is as fine as the tenths the parameters are held in, so a value shown here survives
// the way there and back.
QDoubleSpinBox *percentEdit(QWidget *parent, const char *name, double low)
{
    auto *edit = new QDoubleSpinBox(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDecimals(1);
    edit->setSingleStep(0.1);
    edit->setRange(low, 100);
    edit->setSuffix(QStringLiteral(" %"));
    return edit;
}

// setValue clamps to this range, so a stored value outside it shows as the nearest limit, and that
// limit is what parameters() then returns.
QSpinBox *countEdit(QWidget *parent, const char *name, int low, int high, const QString &suffix = {})
{
    auto *edit = new QSpinBox(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setRange(low, high);
    edit->setSuffix(suffix);
    return edit;
}

int tenthsOf(const QDoubleSpinBox *edit)
{
    // Rounds instead of cutting off, since most tenths have no exact binary value: 12.3 must
    // become 123 and not 122.
    return int(std::lround(edit->value() * 10));
}

QString durationText(std::chrono::milliseconds left)
{
    // Part seconds round up, so the text does not reach 0:00 while time is left: 11001 ms gives 12
    // and reads "0:12".
    const long long seconds = (left.count() + 999) / 1000;
    // From an hour on the minutes wrap at 60: 3661 s gives "1:01:01".
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Where a scan's file goes: the folder the recording used last, else home.
std::string scanFolder()
{
    const TIniFile settings = openSettings();
    QString folder = fromSettingsText(settings.ReadString("Recording", "Folder", ""));
    // The stored folder may have been removed or renamed since, so its existence is checked at
    // each start.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QFile::encodeName(folder).toStdString();
}

} // namespace

// Controls come first, then the stored place and parameters, then the signals. The scanner is held
// by reference and must outlive the window.
TScan::TScan(scan::Scanner &scanner, std::function<std::string()> portName)
    : scanner_(scanner)
    , portName_(std::move(portName))
{
    setWindowTitle(QStringLiteral("Scan"));
    SetClientSize(900, 520);
    QWidget *client = Client();

    LaserBox = new QComboBox(client);
    LaserBox->setObjectName(QStringLiteral("LaserBox"));
    // The index is the laser number less one; parameters() and setParameters rely on it.
    LaserBox->addItems({QStringLiteral("1"), QStringLiteral("2")});
    StartEdit = percentEdit(client, "StartEdit", 0);
    StopEdit = percentEdit(client, "StopEdit", 0);
    // The lower limit of 0.1 keeps a step of zero from being entered.
    StepEdit = percentEdit(client, "StepEdit", 0.1);
    PointsCheck = new QCheckBox(QStringLiteral("Points"), client);
    PointsCheck->setObjectName(QStringLiteral("PointsCheck"));
    PointsEdit = countEdit(client, "PointsEdit", 2, 10000);
    SweepBox = new QComboBox(client);
    SweepBox->setObjectName(QStringLiteral("SweepBox"));
    // The index is cast straight to scan::Sweep, so a new item needs its place in both lists.
    SweepBox->addItems({QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("up, then down"),
                        QStringLiteral("down, then up")});
    RepeatsEdit = countEdit(client, "RepeatsEdit", 1, 1000);
    SettleEdit = countEdit(client, "SettleEdit", 0, 600000, QStringLiteral(" ms"));
    SamplesEdit = countEdit(client, "SamplesEdit", 1, 1000);
    EndBox = new QComboBox(client);
    EndBox->setObjectName(QStringLiteral("EndBox"));
    // As with the sweep, the index is cast to scan::EndAction.
    EndBox->addItems({QStringLiteral("back to start"), QStringLiteral("hold last"), QStringLiteral("zero")});

    auto *step = new QHBoxLayout;
    step->addWidget(StepEdit, 1);
    step->addWidget(PointsCheck);
    step->addWidget(PointsEdit, 1);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Laser"), LaserBox);
    form->addRow(QStringLiteral("Start"), StartEdit);
    form->addRow(QStringLiteral("Stop"), StopEdit);
    form->addRow(QStringLiteral("Step"), step);
    form->addRow(QStringLiteral("Sweep"), SweepBox);
    form->addRow(QStringLiteral("Repeats"), RepeatsEdit);
    form->addRow(QStringLiteral("Settle"), SettleEdit);
    form->addRow(QStringLiteral("Samples"), SamplesEdit);
    form->addRow(QStringLiteral("At the end"), EndBox);
    auto *parametersBox = new QGroupBox(QStringLiteral("Parameters"), client);
    parametersBox->setLayout(form);

    const auto button = [client](const QString &text, const char *name) {
        auto *b = new QPushButton(text, client);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    StartButton = button(QStringLiteral("Start"), "StartButton");
    PauseButton = button(QStringLiteral("Pause"), "PauseButton");
    ResumeButton = button(QStringLiteral("Resume"), "ResumeButton");
    AbortButton = button(QStringLiteral("Abort"), "AbortButton");
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {StartButton, PauseButton, ResumeButton, AbortButton})
        buttons->addWidget(b);

    Progress = new QProgressBar(client);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setTextVisible(false);
    ProgressLabel = new QLabel(client);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    StatusLabel = new QLabel(client);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);

    auto *left = new QVBoxLayout;
    left->addWidget(parametersBox);
    left->addLayout(buttons);
    left->addWidget(Progress);
    left->addWidget(ProgressLabel);
    left->addWidget(StatusLabel);
    left->addStretch();

    ChannelBox = new QComboBox(client);
    ChannelBox->setObjectName(QStringLiteral("ChannelBox"));
    // One item for each entry of Channels and in its order, because ChannelBoxChange takes the
    // index as the channel number.
    for (const Channel &channel : Channels)
        ChannelBox->addItem(QString::fromUtf8(channel.name.data(), qsizetype(channel.name.size())) + QLatin1Char(' ')
                            + QString::fromUtf8(channel.caption.data(), qsizetype(channel.caption.size())));
    SaveButton = button(QStringLiteral("Save picture…"), "SaveButton");
    // The plot keeps a reference to model_, so changes to the model need no copying, just a
    // dataChanged.
    Plot = new scanwindow::ScanPlot(model_, client);
    Plot->setObjectName(QStringLiteral("Plot"));
    auto *bar = new QHBoxLayout;
    bar->addWidget(ChannelBox);
    bar->addStretch();
    bar->addWidget(SaveButton);
    auto *right = new QVBoxLayout;
    right->addLayout(bar);
    right->addWidget(Plot, 1);

    auto *row = new QHBoxLayout(client);
    row->setContentsMargins(4, 4, 4, 4);
    row->addLayout(left);
    row->addLayout(right, 1);

    const TIniFile settings = openSettings();
    // The default place centres a window of 900 by 580, the height being more than the client's
    // 520: on a screen of 1920 by 1080 that is left 510 and top 250.
    Place.read(*this, settings, {.top = (screenHeight() - 580) / 2, .left = (screenWidth() - 900) / 2});
    // Needs the controls above to exist, StartButton included, as it ends in PointsCheckClick.
    setParameters(scanwindow::readScanSettings(settings));
    showState();

    progressTimer_.setInterval(ProgressEvery);
    connect(&progressTimer_, &QTimer::timeout, this, [this] { showProgress(); });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(PauseButton, &QPushButton::clicked, this, [this] { PauseButtonClick(); });
    connect(ResumeButton, &QPushButton::clicked, this, [this] { ResumeButtonClick(); });
    connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });
    // clicked comes from the user and not from setChecked, which is why setParameters calls
    // PointsCheckClick itself.
    connect(PointsCheck, &QCheckBox::clicked, this, [this] { PointsCheckClick(); });
    // Connected after the items are in, so the jump to index 0 while filling is not heard; the
    // plot starts at channel 0 as well.
    connect(ChannelBox, &QComboBox::currentIndexChanged, this, [this] { ChannelBoxChange(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
}

scan::Parameters TScan::parameters() const
{
    scan::Parameters p;
    p.laser = LaserBox->currentIndex() + 1;
    p.startTenths = tenthsOf(StartEdit);
    p.stopTenths = tenthsOf(StopEdit);
    p.stepTenths = tenthsOf(StepEdit);
    // Unchecked leaves points unset, which is how the scan knows that the step counts; the value
    // in PointsEdit is then ignored.
    if (PointsCheck->isChecked())
        p.points = PointsEdit->value();
    p.sweep = scan::Sweep(SweepBox->currentIndex());
    p.repeats = RepeatsEdit->value();
    p.settleMs = SettleEdit->value();
    p.samples = SamplesEdit->value();
    p.end = scan::EndAction(EndBox->currentIndex());
    return p;
}

void TScan::setParameters(const scan::Parameters &p)
{
    // A number other than 2 shows as laser 1.
    LaserBox->setCurrentIndex(p.laser == 2 ? 1 : 0);
    StartEdit->setValue(p.startTenths / 10.0);
    StopEdit->setValue(p.stopTenths / 10.0);
    StepEdit->setValue(p.stepTenths / 10.0);
    PointsCheck->setChecked(p.points.has_value());
    // Without a count PointsEdit keeps its old value, ready for when the box is checked again.
    if (p.points)
        PointsEdit->setValue(*p.points);
    SweepBox->setCurrentIndex(int(p.sweep));
    RepeatsEdit->setValue(p.repeats);
    SettleEdit->setValue(p.settleMs);
    SamplesEdit->setValue(p.samples);
    EndBox->setCurrentIndex(int(p.end));
    // setEnabled for the step and the points depends on the check box just set.
    PointsCheckClick();
}

void TScan::StartButtonClick()
{
    // Read once before the start, so that what is saved below is what the scanner was given,
    // whatever the controls show by then.
    const scan::Parameters p = parameters();
    std::string error;
    // portName_ may be empty, and calling an empty std::function would throw.
    if (!scanner_.start(p, scanFolder(), portName_ ? portName_() : std::string{}, std::chrono::steady_clock::now(),
                        error)) {
        // A refused start leaves the settings as they were. The message stands until the next
        // showState writes the state over it.
        StatusLabel->setText(QStringLiteral("Not started: %1").arg(QString::fromStdString(error)));
        return;
    }
    // What started is what the next run, and a remote SCAN:RUN, begin from.
    TIniFile settings = openSettings();
    // A settings file that cannot be written does not touch the scan, which has already started;
    // the operator just sees why.
    try {
        scanwindow::writeScanSettings(settings, p);
    } catch (const EIniFileException &e) {
        StatusLabel->setText(QString::fromLocal8Bit(e.what()));
    }
}

void TScan::PauseButtonClick()
{
    // The request may not change the state, so showState asks the scanner for it instead of
    // assuming Paused.
    scanner_.pause();
    showState();
}

void TScan::ResumeButtonClick()
{
    scanner_.resume(std::chrono::steady_clock::now());
    showState();
}

void TScan::AbortButtonClick()
{
    // showState puts this reason behind the state text once the scanner reports Aborted.
    scanner_.abort("by the operator");
    showState();
}

void TScan::PointsCheckClick()
{
    // The enabled Start button stands for "no scan active". With no scan exactly one of the two
    // edits is open, during a scan neither is; showState must therefore set the button before it
    // calls here.
    PointsEdit->setEnabled(PointsCheck->isChecked() && StartButton->isEnabled());
    StepEdit->setEnabled(!PointsCheck->isChecked() && StartButton->isEnabled());
}

void TScan::ChannelBoxChange()
{
    // Qt reports -1 for no selection, which as a std::size_t would become a huge channel number.
    if (ChannelBox->currentIndex() >= 0)
        Plot->setChannel(std::size_t(ChannelBox->currentIndex()));
}

void TScan::SaveButtonClick()
{
    askAndSaveWidgetPicture(this, *Plot, QStringLiteral("scan.png"), QStringLiteral("Scan"));
}

bool TScan::savePicture(const QString &fileName, QString *reason)
{
    return saveWidgetPicture(*Plot, fileName, reason);
}

void TScan::scanStarted(const scan::Parameters &parameters, std::size_t points)
{
    // A remote SCAN:RUN shows its own parameters here too.
    setParameters(parameters);
    // Moves the shown scan to the background before the first new point arrives; called later, it
    // would take new points along with the old.
    model_.start(parameters);
    Progress->setRange(0, int(points));
    Progress->setValue(0);
    Plot->dataChanged();
    showState();
}

void TScan::pointDone(const scan::PointResult &result)
{
    model_.add(result);
    // Counts each reported point, also one the model leaves out of the plot, so the bar follows
    // the scan and not the drawing. The minimum keeps it at full if more points come than
    // announced.
    Progress->setValue(std::min(Progress->maximum(), Progress->value() + 1));
    Plot->dataChanged();
    showProgress();
}

void TScan::scanStateChanged(scan::State)
{
    // The state passed in is not used; showState reads it from the scanner, which must therefore
    // have changed its state before it tells its observers.
    showState();
}

void TScan::showState()
{
    const scan::State state = scanner_.state();
    // A paused scan still owns its parameters, so it locks the controls like a running one.
    const bool active = state == scan::State::Running || state == scan::State::Paused;
    StartButton->setEnabled(!active);
    PauseButton->setEnabled(state == scan::State::Running);
    ResumeButton->setEnabled(state == scan::State::Paused);
    AbortButton->setEnabled(active);
    // StepEdit and PointsEdit are missing here because which of them opens depends on the check
    // box; PointsCheckClick sees to both.
    for (QWidget *edit : std::initializer_list<QWidget *>{LaserBox, StartEdit, StopEdit, PointsCheck, SweepBox,
                                                          RepeatsEdit, SettleEdit, SamplesEdit, EndBox})
        edit->setEnabled(!active);
    PointsCheckClick();
    QString status = QString::fromUtf8(scan::stateText(state).data(), qsizetype(scan::stateText(state).size()));
    // A reason is shown for a pause or an abort alone, so one left over from earlier does not
    // stand behind another state.
    if ((state == scan::State::Paused || state == scan::State::Aborted) && !scanner_.reason().empty())
        status += QStringLiteral(": ") + QString::fromStdString(scanner_.reason());
    StatusLabel->setText(status);
    // The timer refreshes the time left between points. In other states the label changes with
    // events and needs no timer.
    if (state == scan::State::Running)
        progressTimer_.start();
    else
        progressTimer_.stop();
    showProgress();
}

void TScan::showProgress()
{
    const scan::State state = scanner_.state();
    // An idle scanner may still hold numbers, so the state is checked as well as the count.
    if (scanner_.pointCount() == 0 || state == scan::State::Idle) {
        ProgressLabel->clear();
        return;
    }
    QString text = QStringLiteral("point %1 of %2").arg(scanner_.pointNumber()).arg(scanner_.pointCount());
    // A scan that has ended keeps "point 10 of 10" without a time, and so does an active one for
    // which the scanner has no estimate.
    if (state == scan::State::Running || state == scan::State::Paused)
        if (const auto left = scanner_.timeLeft(std::chrono::steady_clock::now()))
            text += QStringLiteral(", %1 left").arg(durationText(*left));
    ProgressLabel->setText(text);
}

void TScan::FormClose(TCloseAction &)
{
    // The close action stays caHide: the window goes on hearing the scanner.
    TIniFile settings = openSettings();
    Place.write(*this, settings);
}
