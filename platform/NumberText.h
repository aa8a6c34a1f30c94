#pragma once
// The class library's number texts, in one place: integer and float parsing, general
// float-to-text with 15 significant digits, picture patterns, the locale's decimal separator,
// and C formats. The separator is a setting of this module. The C library's locale is the one
// Qt takes from the environment (a decimal comma on a Russian desktop), so nothing here leaves
// the point to it: C formats go through FormatC, which always writes a point.

#include <stdexcept>
#include <string>

namespace platform {

// The class library's conversion error; what() is the user-visible message.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The decimal separator of the user's locale (',' by default, as on a Russian desktop).
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Integer parsing as the class library does it: leading blanks, optional sign, decimal digits or
// "$" and hexadecimal digits (also "0x"), nothing after. Out-of-range or malformed text throws
// EConvertError "'<text>' is not a valid integer value".
int StrToInt(const std::string& text);
bool TryStrToInt(const std::string& text, int& value);
int StrToIntDef(const std::string& text, int defaultValue);

// Float parsing with the locale's separator (surrounding blanks allowed, exponent allowed).
// Malformed text throws EConvertError "'<text>' is not a valid floating point value".
long double StrToFloat(const std::string& text);
bool TryStrToFloat(const std::string& text, long double& value);
// The same with an explicit separator (used where a text may come from another locale).
bool TryStrToFloat(const std::string& text, char separator, long double& value);

// General float-to-text with 15 significant digits and the locale's separator:
// 1.60000002384186, 151, 0,5 with ','. Exponent form when the value needs it ("1E20",
// "1,5E-7"), as the class library writes it.
std::string FloatToStr(long double value);

// Picture-pattern formatting ("0000.0000", "000.00", "0.000", "#0.0"): the value is first
// rounded to 15 significant digits, then to the pattern's decimals with halves away from zero;
// the pattern's '.' becomes the locale's separator.
std::string FormatFloat(const std::string& pattern, long double value);

std::string IntToStr(long long value);

// A C format ("= %f", "%8.4f", "%5.3f") into a text of whatever length the value needs, so a
// large or odd value never cuts the text or runs past a buffer; always with a point, whatever
// the C library's locale says.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
