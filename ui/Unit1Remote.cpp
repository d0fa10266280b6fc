// The guard's timer, the remote interface and their settings: [Limits]
// (Laser1Max, Laser2Max, SlewPercentPerSecond, in percent) and [Remote]
// (Enabled, Port as [ADDRESS:]PORT, Network to allow an address other than
// loopback).

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/CommandLine.h"
#include "ui/Recording.h"
#include "ui/RemoteControl.h"
#include "ui/RemoteServer.h"

#include <QAction>
#include <QDateTime>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

// Ties the guard and the remote control to the session and to the window's menu and settings.
// createRemote comes first: it makes the timer and the Remote object that the other methods use,
// and it needs the menu's Remote1 and the RemotePanel. readRemoteSettings then sets the guard's
// limits and keeps the endpoint and network flag for a later Remote1Click. Failures and takeovers
// are reported through noteEvent.
constexpr const char *RemoteSection = "Remote";
constexpr const char *LimitsSection = "Limits";

// A percentage of the settings file in tenths; the fallback for anything
// that is not a number within 0..100 (or, for a slew, above 0).
int tenthsSetting(const TIniFile &settings, const char *key, int fallback, bool slew)
{
    bool ok = false;
    const double percent = fromSettingsText(settings.ReadString(LimitsSection, key, "")).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(percent) || percent < 0 || (!slew && percent > SetPointMaximum))
        return fallback;
    const int tenths = int(std::lround(percent * TenthsPerPercent));
    // A slew of 0.04 percent rounds to 0 tenths, which would mean no movement, so it takes the
    // fallback too.
    return slew && tenths < 1 ? fallback : tenths;
}

} // namespace

void TForm1::createRemote()
{
    guardTimer_ = new QTimer(this);
    guardTimer_->setSingleShot(true);
    guardTimer_->setTimerType(Qt::PreciseTimer);
    connectGuarded(guardTimer_, &QTimer::timeout, this, [this] { Guard.advance(control::SteadyTime::clock::now()); });
    Remote = new RemoteControl(*this, Guard, RemotePanel, [this](const QString &text) { noteEvent(text); });
    // The guard is added ahead of the others; createScan, which adds the scanner, counts on coming
    // after it.
    Session.addListener(Guard);
    Session.addListener(*Remote);
    Session.addListener(Remote->server());
    connectGuarded(Remote1, &QAction::triggered, this, &TForm1::Remote1Click);
}

void TForm1::scheduleGuardStep(std::optional<control::SteadyTime> at)
{
    // Before createRemote has made the timer there is nothing to arm.
    if (!guardTimer_)
        return;
    if (!at) {
        guardTimer_->stop();
        return;
    }
    // Rounded up so the timer is not set short of the step: 2.3 ms left waits 3 ms. A time already
    // past gives 0, which fires on the next pass of the event loop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - control::SteadyTime::clock::now());
    guardTimer_->start(int(std::max<long long>(0, left.count())));
}

void TForm1::remoteTakenOver(int laser)
{
    Remote->server().takenOver(laser);
    noteEvent(QStringLiteral("Laser %1 taken over by the operator: the remote ramp ends").arg(laser));
}

void TForm1::readRemoteSettings(const TIniFile &settings)
{
    const control::Limits defaults;
    control::Limits limits;
    limits.maxTenths[0] = tenthsSetting(settings, "Laser1Max", defaults.maxTenths[0], false);
    limits.maxTenths[1] = tenthsSetting(settings, "Laser2Max", defaults.maxTenths[1], false);
    limits.slewTenthsPerSecond = tenthsSetting(settings, "SlewPercentPerSecond", defaults.slewTenthsPerSecond, true);
    Guard.setLimits(limits);
    remoteEndpoint_ = fromSettingsText(settings.ReadString(RemoteSection, "Port", "127.0.0.1:5025"));
    remoteNetwork_ = settings.ReadBool(RemoteSection, "Network", false);
    // Only ticks the menu item: setChecked does not emit triggered, so Remote1Click does not run
    // and no server starts here.
    Remote1->setChecked(settings.ReadBool(RemoteSection, "Enabled", false));
}

void TForm1::startRemote(const QString &endpoint, bool allowNetwork)
{
    QString error;
    if (Remote->start(endpoint, allowNetwork, error)) {
        Remote1->setChecked(true);
        return;
    }
    Remote1->setChecked(false);
    // Noted before the message box, which holds this call until it is closed.
    noteEvent(error);
    TApplication::MessageBox(error + QStringLiteral("\n\nThe program goes on without the remote interface."),
                             QStringLiteral("Remote control"), 0);
}

void TForm1::Remote1Click()
{
    // Qt has already flipped the tick when triggered arrives, so this is the state the user asked
    // for.
    const bool wanted = Remote1->isChecked();
    if (wanted)
        startRemote(remoteEndpoint_, remoteNetwork_);
    else
        Remote->stop();
    TIniFile settings = openSettings();
    // Reads the tick again instead of using wanted, because startRemote clears it when the start
    // fails; the file then stores false.
    settings.WriteBool(RemoteSection, "Enabled", Remote1->isChecked());
}

void TForm1::noteEvent(const QString &text)
{
    const QString stamped =
        QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text + QLatin1Char('\n');
    // The time stamp goes to stderr only; the recording gets the bare text.
    std::fputs(stamped.toLocal8Bit().constData(), stderr);
    Recording->comment(text);
}
