// The scanner's timer and its settings: [Scan] LostAbortSeconds (a lost link
// aborts the scan after this long without a reconnect, default 60) and Words
// (the parameters a scan starts from, as SCAN:RUN takes them).

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/scan/ScanSettings.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

constexpr const char *ScanSection = "Scan";
// How long the end of a command line's scan waits for its end action.
constexpr auto EndActionWait = std::chrono::seconds(30);

// Tells the main window how the scanner's state changes.
class StateWatch : public scan::Observer
{
public:
    explicit StateWatch(std::function<void(scan::State)> changed)
        : changed_(std::move(changed))
    { }
    void scanStateChanged(scan::State state) override { changed_(state); }

private:
    std::function<void(scan::State)> changed_;
};

} // namespace

void TForm1::createScan()
{
    scanTimer_ = new QTimer(this);
    scanTimer_->setSingleShot(true);
    scanTimer_->setTimerType(Qt::PreciseTimer);
    connectGuarded(scanTimer_, &QTimer::timeout, this, [this] { Scanner.advance(control::SteadyTime::clock::now()); });
    // After the guard: the guard has counted a confirmation when the scanner
    // hears it.
    Session.addListener(Scanner);
}

void TForm1::scheduleScanStep(std::optional<control::SteadyTime> at)
{
    if (!scanTimer_)
        return;
    if (!at) {
        scanTimer_->stop();
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - control::SteadyTime::clock::now());
    scanTimer_->start(int(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)));
}

void TForm1::readScanSettings(const TIniFile &settings)
{
    const int seconds = settings.ReadInteger(ScanSection, "LostAbortSeconds", 60);
    Scanner.setLostAbort(std::chrono::seconds(seconds > 0 ? seconds : 60));
}

// The scan window's parameters, as it keeps them.
scan::Parameters TForm1::scanDefaults() const
{
    return scanwindow::readScanSettings(openSettings());
}

void TForm1::startScanOfCommandLine()
{
    if (!scanAtHandshake_)
        return;
    const QString words = *scanAtHandshake_;
    scanAtHandshake_.reset();
    std::string reason;
    if (startScan(words.toStdString(), reason) != remote::ScanVerdict::Started) {
        noteEvent(QStringLiteral("The scan was not started: %1").arg(QString::fromStdString(reason)));
        endAfterScan(false);
        return;
    }
    noteEvent(QStringLiteral("Scan started (%1): %2").arg(words, QString::fromStdString(Scanner.file())));
    scanWatch_ = std::make_unique<StateWatch>([this](scan::State state) {
        if (state != scan::State::Done && state != scan::State::Aborted)
            return;
        // Not from inside the scanner.
        QTimer::singleShot(0, this, [this, state] {
            noteEvent(QStringLiteral("Scan %1%2")
                          .arg(state == scan::State::Done ? "completed" : "aborted: ",
                               QString::fromStdString(Scanner.reason())));
            endAfterScan(state == scan::State::Done);
        });
    });
    Scanner.addObserver(*scanWatch_);
}

// The end action (back to start, zero) reaches the unit before the close
// road sends the stop command.
void TForm1::endAfterScan(bool completed)
{
    if (scanWatch_)
        Scanner.removeObserver(*scanWatch_);
    Application->setExitCode(completed ? 0 : 1);
    const auto giveUp = control::SteadyTime::clock::now() + EndActionWait;
    auto *wait = new QTimer(this);
    wait->setInterval(50);
    connectGuarded(wait, &QTimer::timeout, this, [this, wait, giveUp] {
        if ((Scanner.endActionPending() || !Guard.settled()) && control::SteadyTime::clock::now() < giveUp)
            return;
        wait->stop();
        wait->deleteLater();
        Application->endOnSignal();
    });
    wait->start();
}

std::string TForm1::scanFolder() const
{
    const TIniFile settings = openSettings();
    QString folder = fromSettingsText(settings.ReadString("Recording", "Folder", ""));
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QDir(folder).absolutePath().toStdString();
}

remote::ScanVerdict TForm1::startScan(std::string_view words, std::string &reason)
{
    const auto parameters = scan::parseWords(words, scanDefaults(), reason);
    if (!parameters)
        return remote::ScanVerdict::BadWords;
    if (scan::plan(*parameters, Guard.limits(), reason).empty())
        return remote::ScanVerdict::OutOfRange;
    if (!Session.DeviceReady) {
        reason = "the unit is not connected";
        return remote::ScanVerdict::NotReady;
    }
    if (!Scanner.start(*parameters, scanFolder(), PortName.text().toStdString(), control::SteadyTime::clock::now(),
                       reason))
        return remote::ScanVerdict::Busy;
    return remote::ScanVerdict::Started;
}
