#include "ui/scan/ScanSettings.h"

#include "base/IntText.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace scanwindow {

namespace {

constexpr std::array<std::pair<scan::Sweep, std::string_view>, 4> SweepNames{{
    {scan::Sweep::Up, "up"},
    {scan::Sweep::Down, "down"},
    {scan::Sweep::UpDown, "updown"},
    {scan::Sweep::DownUp, "downup"},
}};
constexpr std::array<std::pair<scan::EndAction, std::string_view>, 3> EndNames{{
    {scan::EndAction::Start, "start"},
    {scan::EndAction::Hold, "hold"},
    {scan::EndAction::Zero, "zero"},
}};

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void readPercent(const TIniFile &settings, std::string_view key, int &tenths)
{
    if (const std::optional<int> read = percentTenths(settings.ReadString(Section, key, "")))
        tenths = *read;
}

} // namespace

std::string percentText(int tenths)
{
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(whole);
    if (tenth != 0)
        text += "." + std::to_string(tenth);
    return text;
}

std::optional<int> percentTenths(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view tenth = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 6 || (dot != std::string_view::npos && tenth.size() != 1))
        return std::nullopt;
    int value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    value *= 10;
    if (!tenth.empty()) {
        if (tenth[0] < '0' || tenth[0] > '9')
            return std::nullopt;
        value += tenth[0] - '0';
    }
    return negative ? -value : value;
}

std::string_view sweepName(scan::Sweep sweep)
{
    for (const auto &[value, name] : SweepNames)
        if (value == sweep)
            return name;
    return "up";
}

std::optional<scan::Sweep> sweepNamed(std::string_view name)
{
    for (const auto &[value, text] : SweepNames)
        if (equalNoCase(text, name))
            return value;
    return std::nullopt;
}

std::string_view endName(scan::EndAction end)
{
    for (const auto &[value, name] : EndNames)
        if (value == end)
            return name;
    return "start";
}

std::optional<scan::EndAction> endNamed(std::string_view name)
{
    for (const auto &[value, text] : EndNames)
        if (equalNoCase(text, name))
            return value;
    return std::nullopt;
}

scan::Parameters readScanSettings(const TIniFile &settings)
{
    scan::Parameters p;
    p.laser = settings.ReadInteger(Section, "laser", p.laser);
    readPercent(settings, "start", p.startTenths);
    readPercent(settings, "stop", p.stopTenths);
    readPercent(settings, "step", p.stepTenths);
    const std::string points = settings.ReadString(Section, "points", "");
    if (!points.empty()) {
        const std::int32_t n = settings.ReadInteger(Section, "points", 0);
        if (n > 0)
            p.points = n;
    }
    if (const auto sweep = sweepNamed(settings.ReadString(Section, "sweep", "")))
        p.sweep = *sweep;
    p.repeats = settings.ReadInteger(Section, "repeat", p.repeats);
    p.settleMs = settings.ReadInteger(Section, "settle", p.settleMs);
    p.samples = settings.ReadInteger(Section, "samples", p.samples);
    if (const auto end = endNamed(settings.ReadString(Section, "end", "")))
        p.end = *end;
    return p;
}

void writeScanSettings(TIniFile &settings, const scan::Parameters &parameters)
{
    settings.WriteInteger(Section, "laser", parameters.laser);
    settings.WriteString(Section, "start", percentText(parameters.startTenths));
    settings.WriteString(Section, "stop", percentText(parameters.stopTenths));
    settings.WriteString(Section, "step", percentText(parameters.stepTenths));
    settings.WriteString(Section, "points", parameters.points ? IntToStr(*parameters.points) : std::string{});
    settings.WriteString(Section, "sweep", sweepName(parameters.sweep));
    settings.WriteInteger(Section, "repeat", parameters.repeats);
    settings.WriteInteger(Section, "settle", parameters.settleMs);
    settings.WriteInteger(Section, "samples", parameters.samples);
    settings.WriteString(Section, "end", endName(parameters.end));
}

} // namespace scanwindow
