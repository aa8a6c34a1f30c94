#pragma once
// Cell texts and numbers as the worksheet files carry them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xlsx {

// The most characters (UTF-16 units, as the spreadsheet counts them) one cell holds; a longer
// text makes the spreadsheet program call the file damaged.
constexpr std::size_t MaxCellTextUnits = 32767;

// A cell text as the spreadsheet stores it, cut at MaxCellTextUnits: valid UTF-8 (a stray byte
// becomes U+FFFD), the characters XML cannot carry as "_xHHHH_", and a literal "_xHHHH_"
// protected by "_x005F_", so that whatever a device sends reads back as it was sent.
std::string CellTextXml(std::string_view text);

// A plain decimal number in the current locale: optional sign, digits, at most one decimal
// separator, nothing else, at least one digit. That is what a General cell takes as a number.
std::optional<double> PlainNumber(const std::string& text);

// The shortest text that reads back as the same double.
std::string NumberText(double value);
// The shortest text that reads back as the same float: a value the device keeps as a float
// shows as the decimal it stands for (0.4), not as the double it widens to (0.4000000059604645).
std::string NumberText(float value);

}  // namespace xlsx
