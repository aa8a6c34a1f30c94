/*
 * Converts between program values and the text inside worksheet cells. CellTextXml makes one pass
 * that checks the UTF-8, escapes control characters and counts units, and only then applies the
 * markup escaping. PlainNumber goes from locale text to a double, while NumberText goes back with
 * a point as separator whatever the locale.
 */
#include "reports/XlsxCellText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/NumberText.h"
#include "reports/XlsxModel.h"

namespace xlsx {

std::string CellTextXml(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // Tab, line feed and carriage return are the control characters XML 1.0 can carry, so they
    // pass unescaped.
    auto escapedControl = [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    };
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size() && units < MaxCellTextUnits) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Units count what the reader gets back, not what is written: a control character takes
        // seven characters in the file but uses up one unit.
        ++units;
        if (c < 0x80) {
            if (escapedControl(static_cast<char>(c))) {
                // The escape, such as _x0001_, is seven characters long and the terminating zero
                // fills the eighth byte.
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "_x%04X_", c);
                clean += buffer;
            } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' &&
                       isHex(text[i + 2]) && isHex(text[i + 3]) && isHex(text[i + 4]) &&
                       isHex(text[i + 5]) &&
                       // A control character's escape begins with "_", which would close the
                       // sequence as surely as one in the text.
                       (text[i + 6] == '_' || escapedControl(text[i + 6]))) {
                // Only the underscore is replaced: the text "_x0041_" is stored as "_x005F_x0041_"
                // and so does not come back as "A".
                clean += "_x005F_";
            } else {
                clean += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // C0, C1 and F5 to FF cannot start a UTF-8 character and neither can a continuation byte;
        // for these the length stays 0 and the byte counts as stray.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid) {
            // A well-formed sequence can still be no character: an overlong form (E0 80 AF decodes
            // to 2F), half of a surrogate pair, a value above 10FFFF, or one of the two codes XML
            // excludes.
            if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
                code == 0xFFFF) {
                valid = false;
            }
        }
        if (valid && length == 4) {
            // A character beyond the basic plane is two units; it is left out whole when only
            // one is left.
            if (++units > MaxCellTextUnits)
                break;
        }
        if (valid) {
            clean.append(text.substr(i, length));
            i += length;
        } else {
            // Skipping a single byte lets decoding resume at the next one, so a cut-off sequence
            // such as C3 before "A" costs one replacement mark and keeps the "A".
            clean += "\xEF\xBF\xBD";
            ++i;
        }
    }
    std::string out;
    out.reserve(clean.size() + 16);
    // Markup escaping comes after the cut, so the characters it adds take nothing from the cell's
    // limit.
    AppendEscaped(out, clean, false);
    return out;
}

std::optional<double> PlainNumber(const std::string& text) {
    const char separator = platform::DecimalSeparator();
    std::size_t i = 0;
    std::string normal;
    // from_chars accepts a minus but no plus, so a plus is dropped here.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            normal += '-';
        ++i;
    }
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            normal += c;
        } else if (c == separator && !point) {
            point = true;
            normal += '.';
        } else {
            return std::nullopt;
        }
    }
    // Catches an empty text, a lone sign and a lone separator, and guarantees that normal is not
    // empty below.
    if (!digits)
        return std::nullopt;
    // With a comma as separator, "12," has become "12." here and is read as 12.
    if (normal.back() == '.')
        normal.pop_back();
    // from_chars wants a digit before the separator: ".5" reads as "0.5".
    const std::size_t sign = normal[0] == '-' ? 1 : 0;
    if (normal[sign] == '.')
        normal = normal.substr(0, sign) + "0" + normal.substr(sign);
    double value = 0;
    auto [ptr, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // A number too large for a double is refused rather than turned into infinity.
    if (error != std::errc() || ptr != normal.data() + normal.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

namespace {
// to_chars picks the shortest digits for the type it is given, so a float has to reach it as a
// float; widened first, 0.4f would bring its extra digits along.
template <class Number>
std::string ShortestText(Number value) {
    if (value == 0)
        return "0";  // also for -0
    char buffer[64];
    auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        throw XlsxError("number");
    return std::string(buffer, ptr);
}
}  // namespace

std::string NumberText(double value) {
    return ShortestText(value);
}

std::string NumberText(float value) {
    return ShortestText(value);
}

}  // namespace xlsx
