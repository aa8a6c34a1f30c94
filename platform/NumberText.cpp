#include "platform/NumberText.h"

#include <locale.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace {

std::atomic<char> decimalSeparator{','};

// The "C" locale as an object of its own, for the conversions whose point the process locale
// must not decide; null when it cannot be made.
locale_t CLocale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool IsBlank(char c) {
    return c == ' ';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Writes value only on success. Blanks are accepted in front but not behind the digits, so " 12"
// parses and "12 " fails.
bool ParseInt(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // An empty text, a lone sign and a bare "$" or "0x" all end here, since no digit is left.
    if (i >= text.size()) {
        return false;
    }
    std::uint64_t magnitude = 0;
    if (hex) {
        // Hexadecimal texts carry a 32-bit pattern: "$FFFFFFFF" is -1, as the class library
        // reads it.
        for (; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0) {
                return false;
            }
            // The check after each digit keeps the 64-bit magnitude far from overflow, however
            // long the text is; leading zeros cost nothing.
            magnitude = magnitude * 16 + static_cast<unsigned>(digit);
            if (magnitude > 0xFFFFFFFFull) {
                return false;
            }
        }
        auto bits = static_cast<std::uint32_t>(magnitude);
        // The sign negates the pattern modulo 2^32: "-$1" becomes 0xFFFFFFFF, which is -1, and
        // "-$FFFFFFFF" becomes 1.
        if (negative) {
            bits = 0u - bits;
        }
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    // Negated in 64 bits, because 2147483648 itself does not fit in an int.
    value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<int>(magnitude);
    return true;
}

// The decimal digits of a value rounded to 15 significant digits: value = 0.digits x 10^exponent.
// The class library first takes 18 digits of the extended value and rounds those to 15 with
// halves away from zero; so do we. Trailing zeros are removed; zero has no digits.
struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Needs a finite value, which both callers check first: the text of an infinity or NaN has no
// exponent part to find. 151 gives digits "151" and exponent 3; 0.5 gives "5" and exponent 0.
Decimal ToDecimal(long double value) {
    Decimal d;
    // signbit also reports negative zero, so a Decimal without digits may still be marked
    // negative; callers look at the digits before they write a sign.
    d.negative = std::signbit(value);
    if (value == 0) {
        return d;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, 17);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // "d.ddddddddddddddddde[+-]x"
    std::string digits;
    std::size_t e = text.find('e');
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
        }
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a '+' is skipped together with the 'e'.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    // The scientific form has one digit before the point and Decimal has none, hence one more
    // power of ten.
    exponent += 1;
    if (digits.size() > 15) {
        // Only the 16th digit decides; the 17th and 18th are cut off without a look.
        const bool up = digits[15] >= '5';
        digits.resize(15);
        if (up) {
            int i = 14;
            while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
                digits[static_cast<std::size_t>(i)] = '0';
                --i;
            }
            // All fifteen digits were nines and are now zeros: the carry becomes a new leading 1,
            // the length goes back to 15 and the exponent grows by one.
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                digits.resize(15);
                ++exponent;
            } else {
                ++digits[static_cast<std::size_t>(i)];
            }
        }
    }
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
    d.digits = digits;
    d.exponent = digits.empty() ? 0 : exponent;
    return d;
}

std::string NotFinite(long double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

// Rounds to a given number of decimals with halves away from zero; the digits that remain
// (possibly none) are the value's.
void RoundToDecimals(Decimal& d, int decimals) {
    // The number of leading digits that stay. For 12.345 and 2 decimals the digits are "12345"
    // with exponent 2, so 4 stay; the fifth, a 5, turns "1234" into "1235", that is 12.35.
    const long long keep = static_cast<long long>(d.exponent) + decimals;
    if (static_cast<long long>(d.digits.size()) <= keep) {
        return;
    }
    // The first digit lies beyond the first dropped place, so the value is under half a unit and
    // becomes zero: 0.004 with 1 decimal has exponent -2 and keep -1.
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    const auto k = static_cast<std::size_t>(keep);
    const bool up = d.digits[k] >= '5';
    d.digits.resize(k);
    if (up) {
        std::size_t i = k;
        while (i > 0 && d.digits[i - 1] == '9') {
            d.digits[i - 1] = '0';
            --i;
        }
        // Also reached when no digit stays: 0.6 with 0 decimals has keep 0, and the carry alone
        // makes digits "1" with exponent 1, that is 1.
        if (i == 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[i - 1];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
    }
    if (d.digits.empty()) {
        d.exponent = 0;
    }
}

}  // namespace

char DecimalSeparator() {
    return decimalSeparator.load();
}

void SetDecimalSeparator(char separator) {
    decimalSeparator.store(separator);
}

int StrToInt(const std::string& text) {
    int value = 0;
    if (!ParseInt(text, value)) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return value;
}

// On failure value keeps what the caller put there.
bool TryStrToInt(const std::string& text, int& value) {
    int parsed = 0;
    if (!ParseInt(text, parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

int StrToIntDef(const std::string& text, int defaultValue) {
    int value = defaultValue;
    return TryStrToInt(text, value) ? value : defaultValue;
}

long double StrToFloat(const std::string& text) {
    long double value = 0;
    if (!TryStrToFloat(text, value)) {
        throw EConvertError("'" + text + "' is not a valid floating point value");
    }
    return value;
}

bool TryStrToFloat(const std::string& text, long double& value) {
    return TryStrToFloat(text, DecimalSeparator(), value);
}

bool TryStrToFloat(const std::string& text, char separator, long double& value) {
    // Checked by hand and rewritten in a plain form with a point, so that neither the process
    // locale nor a point in a text of a comma locale slips through.
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    std::string plain;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') {
            plain += '-';
        }
        ++i;
    }
    std::size_t mantissaDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        plain += text[i++];
        ++mantissaDigits;
    }
    if (i < n && text[i] == separator) {
        ++i;
        plain += '.';
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            plain += text[i++];
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        plain += 'e';
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            plain += text[i++];
        }
        std::size_t exponentDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            plain += text[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    if (i != n) {
        return false;
    }
    // strtold under a locale object of its own: the process locale never decides the point.
    // It also keeps tiny values (down to zero) that other readers report as out of range.
    const locale_t cLocale = CLocale();
    if (cLocale == static_cast<locale_t>(nullptr)) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long double parsed = ::strtold_l(plain.c_str(), &end, cLocale);
    if (end != plain.c_str() + plain.size()) {
        return false;
    }
    if (errno == ERANGE && std::isinf(parsed)) {
        return false;  // too large for any float
    }
    value = parsed;
    return true;
}

std::string FloatToStr(long double value) {
    if (!std::isfinite(value)) {
        return NotFinite(value);
    }
    const Decimal d = ToDecimal(value);
    if (d.digits.empty()) {
        return "0";
    }
    const char separator = DecimalSeparator();
    std::string out;
    if (d.negative) {
        out += '-';
    }
    const int count = static_cast<int>(d.digits.size());
    // Fixed notation covers exponents -3 to 15: 0.0001 has exponent -3 and stays "0,0001" with a
    // comma, while 0.00001 becomes "1E-5". At the upper end 1E14 is written out in 15 digits and
    // 1E15 switches to the exponent form.
    if (d.exponent > 15 || d.exponent < -3) {
        out += d.digits[0];
        if (count > 1) {
            out += separator;
            out.append(d.digits, 1, std::string::npos);
        }
        out += 'E';
        // One digit stands before the separator here, so the written exponent is one less than the
        // Decimal's: 1.5E-7 is held as "15" with exponent -6.
        out += std::to_string(d.exponent - 1);
    } else if (d.exponent <= 0) {
        out += '0';
        out += separator;
        // A negative exponent counts the zeros after the separator: 0.05 has digits "5" and
        // exponent -1, which gives "0,05".
        out.append(static_cast<std::size_t>(-d.exponent), '0');
        out += d.digits;
    } else if (count <= d.exponent) {
        out += d.digits;
        // Puts back the trailing zeros that ToDecimal removed: 1500 is held as "15" with exponent
        // 4 and needs two.
        out.append(static_cast<std::size_t>(d.exponent - count), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.exponent));
        out += separator;
        out.append(d.digits, static_cast<std::size_t>(d.exponent), std::string::npos);
    }
    return out;
}

// Works in three passes: split the pattern into pieces while counting its places, round the value
// to those places, then walk the pieces and fill them. With a comma separator, "0000.0000" turns
// 12.5 into "0012,5000".
std::string FormatFloat(const std::string& pattern, long double value) {
    if (!std::isfinite(value)) {
        return NotFinite(value);
    }
    if (pattern.empty()) {
        return FloatToStr(value);
    }

    // The pattern as a row of pieces: literal text, digit placeholders and the point.
    enum class Kind { Literal, Zero, Hash, Point };
    struct Piece {
        Kind kind;
        std::string text;
    };
    std::vector<Piece> pieces;
    bool seenPoint = false;
    int integerPlaces = 0;
    int minIntegerDigits = 0;
    int decimals = 0;
    int minDecimals = 0;
    bool seenZero = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '0' || c == '#') {
            pieces.push_back({c == '0' ? Kind::Zero : Kind::Hash, {}});
            if (seenPoint) {
                ++decimals;
                // The last '0' after the point sets the minimum, earlier '#' included: "0.0#0#"
                // has 4 decimals, of which 3 are shown in any case.
                if (c == '0') {
                    minDecimals = decimals;
                }
            } else {
                ++integerPlaces;
                if (c == '0') {
                    seenZero = true;
                }
                // From the first '0' on, a '#' counts as a required digit as well, so "#0#"
                // demands two.
                if (seenZero) {
                    ++minIntegerDigits;
                }
            }
        } else if (c == '.') {
            // Only the first point counts; later ones are dropped, as the class library does.
            if (!seenPoint) {
                seenPoint = true;
                pieces.push_back({Kind::Point, {}});
            }
        } else if (c == '"' || c == '\'') {
            // Quoted text is copied as it stands, placeholders and points included; without a
            // closing quote it runs to the end of the pattern.
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? pattern.size() : end;
            pieces.push_back({Kind::Literal, pattern.substr(i + 1, stop - i - 1)});
            i = stop;
        } else {
            if (!pieces.empty() && pieces.back().kind == Kind::Literal) {
                pieces.back().text += c;
            } else {
                pieces.push_back({Kind::Literal, std::string(1, c)});
            }
        }
    }

    Decimal d = ToDecimal(value);
    RoundToDecimals(d, decimals);

    std::string integerDigits;
    std::string fraction;
    if (!d.digits.empty()) {
        const long long count = static_cast<long long>(d.digits.size());
        if (d.exponent > 0) {
            // Places past the stored digits are zeros. A value below 1 leaves integerDigits empty,
            // so only a '0' placeholder makes a zero appear before the separator.
            for (long long k = 0; k < d.exponent; ++k) {
                integerDigits += k < count ? d.digits[static_cast<std::size_t>(k)] : '0';
            }
        }
        for (long long k = 0; k < decimals; ++k) {
            // Negative for the zeros right after the point: 0.05 has exponent -1, so the first
            // decimal reads index -1 and gives '0', the second reads index 0 and gives '5'.
            const long long index = d.exponent + k;
            fraction +=
                index >= 0 && index < count ? d.digits[static_cast<std::size_t>(index)] : '0';
        }
    }
    if (static_cast<int>(integerDigits.size()) < minIntegerDigits) {
        integerDigits.insert(0, static_cast<std::size_t>(minIntegerDigits) - integerDigits.size(),
                             '0');
    }
    // For a value that rounded to zero the fraction is still empty and gets its zeros here.
    fraction.resize(static_cast<std::size_t>(decimals), '0');
    std::size_t shownDecimals = fraction.size();
    // Drops trailing zeros that only '#' places asked for: 1.25 under "0.0##" has the fraction
    // "250", shown as "25".
    while (shownDecimals > static_cast<std::size_t>(minDecimals) &&
           fraction[shownDecimals - 1] == '0') {
        --shownDecimals;
    }
    fraction.resize(shownDecimals);

    // A value that rounds to zero shows no sign.
    std::string out;
    if (d.negative && !d.digits.empty()) {
        out += '-';
    }
    int integerIndex = 0;
    std::size_t fractionIndex = 0;
    bool pointDone = false;
    const int length = static_cast<int>(integerDigits.size());
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
            case Kind::Literal:
                out += piece.text;
                break;
            case Kind::Zero:
            case Kind::Hash:
                if (!pointDone) {
                    // Placeholder integerIndex stands for the digit that many places from the
                    // right; the first one also takes the digits that have no placeholder.
                    const int fromRight = integerPlaces - 1 - integerIndex;
                    // Digits are not lost when the pattern is too narrow: 12345 under "000" writes
                    // "12" here and "3" just below, and the next two placeholders add "45".
                    if (integerIndex == 0 && length > integerPlaces) {
                        out.append(integerDigits, 0,
                                   static_cast<std::size_t>(length - integerPlaces));
                    }
                    // A placeholder left of the number's first digit writes nothing. This happens
                    // only to leading '#' places, because integerDigits was padded to cover the
                    // rest.
                    if (fromRight < length) {
                        out += integerDigits[static_cast<std::size_t>(length - 1 - fromRight)];
                    }
                    ++integerIndex;
                } else {
                    if (fractionIndex < fraction.size()) {
                        out += fraction[fractionIndex];
                    }
                    ++fractionIndex;
                }
                break;
            case Kind::Point:
                // A pattern such as ".00" has no placeholder to carry the integer part, so it goes
                // in front of the separator: 12.5 gives "12,50".
                if (integerPlaces == 0) {
                    out += integerDigits;
                }
                // The separator goes when no decimal is left: 3 under "0.##" is "3".
                if (!fraction.empty()) {
                    out += DecimalSeparator();
                }
                pointDone = true;
                break;
        }
    }
    return out;
}

std::string IntToStr(long long value) {
    return std::to_string(value);
}

std::string FormatC(const char* format, ...) {
    // Formatted under the "C" locale on this thread only: the report threads format too, and
    // the process locale stays what Qt made it.
    const locale_t cLocale = CLocale();
    const locale_t previous = cLocale != static_cast<locale_t>(nullptr)
                                  ? ::uselocale(cLocale)
                                  : static_cast<locale_t>(nullptr);
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    if (previous != static_cast<locale_t>(nullptr)) {
        ::uselocale(previous);
    }
    return text;
}

}  // namespace platform
