/*
 * Converts scan parameters to settings text and back; percentages are whole tenths in memory and
 * decimal text in the file. Reading starts from a default scan::Parameters and replaces field by
 * field what the file gives in usable form, so a partly filled section still yields a complete
 * set. The reader and the writer spell the same key names separately, so a key has to be changed
 * in both.
 */
#include "ui/scan/ScanSettings.h"

#include "base/IntText.h"

#include <cstdlib>

namespace scanwindow {

namespace {

// A hand-edited file may write "+12.5".
void readPercent(const TIniFile &settings, std::string_view key, int &tenths)
{
    std::string text = settings.ReadString(Section, key, "");
    // The plus is taken off before scan::percentTenths sees the text, so "+12.5" is parsed as
    // "12.5".
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    // Without a result tenths keeps what the caller put in, which is the default.
    if (const std::optional<int> read = scan::percentTenths(text))
        tenths = *read;
}

// A hand-edited file may write "UpDown".
std::string lowered(std::string text)
{
    for (char &c : text) {
        // Plain ASCII arithmetic, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

} // namespace

std::string percentText(int tenths)
{
    // The sign is written separately because -5 / 10 is 0 and would lose it: -5 gives "-0.5", 125
    // gives "12.5" and 120 gives "12".
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(whole);
    if (tenth != 0)
        text += "." + std::to_string(tenth);
    return text;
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
        // Zero, the fallback here, and negative numbers leave points unset.
        const std::int32_t n = settings.ReadInteger(Section, "points", 0);
        if (n > 0)
            p.points = n;
    }
    if (const auto sweep = scan::sweepNamed(lowered(settings.ReadString(Section, "sweep", ""))))
        p.sweep = *sweep;
    p.repeats = settings.ReadInteger(Section, "repeat", p.repeats);
    p.settleMs = settings.ReadInteger(Section, "settle", p.settleMs);
    p.samples = settings.ReadInteger(Section, "samples", p.samples);
    if (const auto end = scan::endNamed(lowered(settings.ReadString(Section, "end", ""))))
        p.end = *end;
    return p;
}

void writeScanSettings(TIniFile &settings, const scan::Parameters &parameters)
{
    settings.WriteInteger(Section, "laser", parameters.laser);
    settings.WriteString(Section, "start", percentText(parameters.startTenths));
    settings.WriteString(Section, "stop", percentText(parameters.stopTenths));
    settings.WriteString(Section, "step", percentText(parameters.stepTenths));
    // An unset count is written as empty text, so that a count stored by an earlier scan does not
    // survive.
    settings.WriteString(Section, "points", parameters.points ? IntToStr(*parameters.points) : std::string{});
    settings.WriteString(Section, "sweep", scan::sweepName(parameters.sweep));
    settings.WriteInteger(Section, "repeat", parameters.repeats);
    settings.WriteInteger(Section, "settle", parameters.settleMs);
    settings.WriteInteger(Section, "samples", parameters.samples);
    settings.WriteString(Section, "end", scan::endName(parameters.end));
}

} // namespace scanwindow
