#pragma once

// A percentage as a count of tenths, read exactly from its decimal text, so
// that 42.55 is refused rather than rounded: the remote interface's set-points
// and the broker's commands read their percent with it.

#include <string_view>

namespace base {

enum class TenthsNumber {
    Valid,
    NotANumber,
    OutOfRange, // below 0, above maximum, finer than a tenth, NAN or INF
};

// A decimal with an optional sign, point and exponent (SCPI's NRf; JSON's
// numbers are a subset): 40.5, 405e-1 and +40.50 are 405.
TenthsNumber parseTenths(std::string_view text, int maximum, int &tenths);

} // namespace base
