#pragma once

// Conversions between 32-bit integers and their text, with the rules the
// settings file relies on (a reading of the unit is decimal only:
// readingValue in control/protocol/Commands.h).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A text that is not a valid integer. what() is the message shown to the
// operator: "'<text>' is not a valid integer value", the text as given.
class EConvertError : public std::runtime_error
{
public:
    explicit EConvertError(std::string_view text);
};

// Accepts leading blanks (space, tab), at most one "+" or "-", then either
// decimal digits to the end of the text, or "$", "x", "X", "0x" or "0X"
// followed by hexadecimal digits to the end. Nothing may follow the digits,
// not even blanks; leading zeros are allowed in either form.
//
// A decimal value must fit the signed 32-bit range ("-2147483648" is valid,
// "2147483648" is not). A hexadecimal value may use all 32 bits and is taken
// as their two's-complement pattern: "$FFFFFFFF" is -1, "0x80000000" is
// -2147483648; a leading "-" negates that pattern ("-$1" is -1). Hexadecimal
// beyond 0xFFFFFFFF is an error.
//
// Throws EConvertError when the text is not a valid integer.
std::int32_t StrToInt(std::string_view text);

// StrToInt without the throw: stores the value and returns true, or returns
// false and leaves value alone.
bool TryStrToInt(std::string_view text, std::int32_t &value);

// Decimal, no leading zeros or blanks, "-" before negatives.
std::string IntToStr(std::int32_t value);
