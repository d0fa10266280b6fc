// The scanner's timer and its settings: [Scan] LostAbortSeconds (a lost link
// aborts the scan after this long without a reconnect, default 60) and Words
// (the parameters a scan starts from, as SCAN:RUN takes them).

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Settings.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

constexpr const char *ScanSection = "Scan";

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

scan::Parameters TForm1::scanDefaults() const
{
    const TIniFile settings = openSettings();
    const std::string words = fromSettingsText(settings.ReadString(ScanSection, "Words", "")).toStdString();
    std::string error;
    return scan::parseWords(words, scan::Parameters{}, error).value_or(scan::Parameters{});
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
    if (!Scanner.start(*parameters, scanFolder(), PortName.toLocal8Bit().toStdString(),
                       control::SteadyTime::clock::now(), reason))
        return remote::ScanVerdict::Busy;
    return remote::ScanVerdict::Started;
}
