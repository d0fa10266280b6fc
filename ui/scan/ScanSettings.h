#pragma once

// The scan window's parameters in the settings file, section "Scan", under
// the names toWords gives them (laser, start, stop, step, points, sweep,
// repeat, settle, samples, end; percentages with one decimal). They are the
// window's start-up values and the defaults of a remote SCAN:RUN.

#include "app/inifile/IniFile.h"
#include "scan/Scan.h"

#include <optional>
#include <string>
#include <string_view>

namespace scanwindow {

inline constexpr std::string_view Section = "Scan";

// What is stored, over scan::Parameters' own defaults; a value that cannot
// be read keeps its default. An empty or absent points means the step counts.
scan::Parameters readScanSettings(const TIniFile &settings);
void writeScanSettings(TIniFile &settings, const scan::Parameters &parameters);

// Tenths of a percent as "12.5", "12" for whole ones.
std::string percentText(int tenths);

} // namespace scanwindow
