/*
 * Rewrites the cell references in formulas when rows are inserted, mapped or copied, and leaves
 * the text around them as it stands. Rewrite scans a formula once from left to right, copies
 * string literals, bracketed parts, error values and function names, and hands what ReadReference
 * accepts to a Mapper supplied by the public functions. A reference the Mapper rejects becomes
 * #REF!. Sheets are compared by folded name, so home and Shift::sheet have to be passed through
 * Fold by the caller. The area and sqref functions use the same readers without the scan.
 */
#include "reports/XlsxFormula.h"

#include <functional>

namespace xlsxformula {

namespace {

// One end of a reference as it was read. The flags tell a cell (both set) from a whole column or a
// whole row, and the absolute marks are kept so that AppendPart can write the "$" back.
struct Part {
    bool hasColumn = false, hasRow = false;
    bool columnAbsolute = false, rowAbsolute = false;
    int column = 0, row = 0;
};

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// "$" and "." belong to the set so that "$B$5" and "1.5" each form one run; bytes from 0x80 up let
// UTF-8 sheet names through without quotes.
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '\\' || c == '$' || c == '.' || c == '?' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Reads "$?letters" at i; false when there are none or too many.
bool ReadColumn(std::string_view text, std::size_t& i, Part& part) {
    // Works on a copy of the position: on failure both i and part stay as they were, which lets
    // ReadPart try a row at the same place.
    std::size_t j = i;
    bool absolute = false;
    if (j < text.size() && text[j] == '$') {
        absolute = true;
        ++j;
    }
    int value = 0, letters = 0;
    while (j < text.size() && IsLetter(text[j])) {
        if (++letters > 3)
            return false;
        // Letters are digits 1 to 26 in base 26, in either case: "AB" gives 1 * 26 + 2 = 28.
        value = value * 26 + ((text[j] | 0x20) - 'a' + 1);
        ++j;
    }
    if (letters == 0 || value > MaxColumn)
        return false;
    part.hasColumn = true;
    part.columnAbsolute = absolute;
    part.column = value;
    i = j;
    return true;
}

bool ReadRow(std::string_view text, std::size_t& i, Part& part) {
    std::size_t j = i;
    bool absolute = false;
    if (j < text.size() && text[j] == '$') {
        absolute = true;
        ++j;
    }
    long value = 0;
    int digits = 0;
    while (j < text.size() && IsDigit(text[j])) {
        // Seven digits at most keep the value far from overflow, even where long has 32 bits.
        if (++digits > 7)
            return false;
        value = value * 10 + (text[j] - '0');
        ++j;
    }
    // Row numbers start at 1, so "0" is no row.
    if (digits == 0 || value < 1 || value > MaxRow)
        return false;
    part.hasRow = true;
    part.rowAbsolute = absolute;
    part.row = static_cast<int>(value);
    i = j;
    return true;
}

// One end of a reference: a cell, a whole row or a whole column.
bool ReadPart(std::string_view text, std::size_t& i, Part& part) {
    std::size_t j = i;
    Part p;
    if (ReadColumn(text, j, p)) {
        // The row is optional and j moves only when one was read: "B$5" is a cell, while "B:" ends
        // after the column.
        std::size_t k = j;
        if (ReadRow(text, k, p))
            j = k;
    } else if (!ReadRow(text, j, p)) {
        return false;
    }
    part = p;
    i = j;
    return true;
}

// Tells a complete reference from the start of something longer: "LOG10(" is a function, "B5!" a
// sheet prefix and "B5_x" a name, though all three begin like a cell.
bool AtBoundary(std::string_view text, std::size_t i) {
    return i >= text.size() || (!IsNameChar(text[i]) && text[i] != '(' && text[i] != '!');
}

// A reference at i: a cell, or two parts joined by ":" (cells, rows or columns alike).
bool ReadReference(std::string_view text, std::size_t& i, Part& a, Part& b, bool& range) {
    std::size_t j = i;
    if (!ReadPart(text, j, a))
        return false;
    range = false;
    if (j < text.size() && text[j] == ':') {
        std::size_t k = j + 1;
        // Both ends must be of one kind, so "A1:B" is not a range; then "A1" is tried as a cell by
        // itself. The contents of b count only when range comes back true.
        if (ReadPart(text, k, b) && b.hasColumn == a.hasColumn && b.hasRow == a.hasRow &&
            AtBoundary(text, k)) {
            range = true;
            i = k;
            return true;
        }
    }
    // A single part must be a cell.
    if (!a.hasColumn || !a.hasRow || !AtBoundary(text, j))
        return false;
    i = j;
    return true;
}

void AppendPart(std::string& out, const Part& part) {
    if (part.hasColumn) {
        if (part.columnAbsolute)
            out += '$';
        out += ColumnName(part.column);
    }
    if (part.hasRow) {
        if (part.rowAbsolute)
            out += '$';
        out += std::to_string(part.row);
    }
}

std::string Unquote(std::string_view quoted) {
    // 'It''s' -> It's
    std::string name;
    // The bounds leave out the enclosing quotes, which the argument must still have.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        name += quoted[i];
        if (quoted[i] == '\'' && i + 2 < quoted.size() && quoted[i + 1] == '\'')
            ++i;
    }
    return name;
}

// Maps one end of a reference on the folded sheet it points into; false deletes the reference.
using Mapper = std::function<bool(const std::string& sheet, Part& part)>;

std::string Rewrite(std::string_view f, const std::string& home, const Mapper& map) {
    std::string out;
    out.reserve(f.size() + 8);
    std::size_t i = 0;
    const std::size_t n = f.size();

    // Reads, maps and writes one reference with its prefix. On false nothing has been written and
    // the position has not moved, so the caller must copy the text itself.
    auto reference = [&](std::size_t& at, const std::string& prefix, const std::string& sheet) {
        Part a, b;
        bool range = false;
        std::size_t j = at;
        if (!ReadReference(f, j, a, b, range))
            return false;
        bool alive = map(sheet, a);
        // The second end is mapped even when the first is gone; losing either end turns the whole
        // range into one #REF!, with the sheet prefix kept before it.
        if (range)
            alive = map(sheet, b) && alive;
        out += prefix;
        if (!alive) {
            out += "#REF!";
        } else {
            AppendPart(out, a);
            if (range) {
                out += ':';
                AppendPart(out, b);
            }
        }
        at = j;
        return true;
    };

    // A sheet reference right after a workbook in brackets ("[1]Sheet!B5", "[1]'Sheet 1'!B5")
    // points into another workbook: its sheet is keyed with the brackets, so it never meets a
    // sheet of this one, however alike their names.
    std::string workbook;
    while (i < n) {
        const char c = f[i];
        std::string book;
        // The swap also clears workbook, so a bracketed part affects only the token right behind
        // it.
        book.swap(workbook);
        if (c == '"') {
            // A doubled quote is a quote inside the literal and does not end it. The literal is
            // copied as it is, so "B5" within a text stays; one without a closing quote runs to
            // the end of the formula.
            std::size_t j = i + 1;
            while (j < n) {
                if (f[j] == '"') {
                    if (j + 1 < n && f[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = j < n ? j + 1 : n;
            out.append(f.substr(i, j - i));
            i = j;
        } else if (c == '[') {
            // Brackets nest in table references such as Table1[[Col]], so the part ends where the
            // depth returns to 0, not at the first "]".
            int depth = 0;
            std::size_t j = i;
            for (; j < n; ++j) {
                if (f[j] == '[')
                    ++depth;
                if (f[j] == ']' && --depth == 0)
                    break;
            }
            j = j < n ? j + 1 : n;
            out.append(f.substr(i, j - i));
            workbook = f.substr(i, j - i);
            i = j;
        } else if (c == '\'') {
            std::size_t j = i + 1;
            while (j < n) {
                if (f[j] == '\'') {
                    if (j + 1 < n && f[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            if (j < n && j + 1 < n && f[j + 1] == '!') {
                const std::string prefix(f.substr(i, j + 2 - i));
                const std::string name = Unquote(f.substr(i, j + 1 - i));
                std::size_t at = j + 2;
                // A workbook inside the quotes gives the same key as one before them: '[1]Sheet
                // 1'!B5 and [1]'Sheet 1'!B5 both look up "[1]sheet 1".
                if (!reference(at, prefix, book + Fold(name))) {
                    // What follows the "!" is no reference, for example a defined name or #REF!.
                    // The prefix is copied and the scan goes on behind it.
                    out += prefix;
                }
                i = at;
            } else {
                j = j < n ? j + 1 : n;
                out.append(f.substr(i, j - i));
                i = j;
            }
        } else if (c == '#') {
            // Error values are copied in one piece; otherwise the "REF!" in "#REF!" would look
            // like the prefix of a sheet called REF.
            std::size_t j = i + 1;
            while (j < n &&
                   (IsLetter(f[j]) || IsDigit(f[j]) || f[j] == '/' || f[j] == '!' || f[j] == '?')) {
                ++j;
            }
            out.append(f.substr(i, j - i));
            i = j;
        } else if (IsNameChar(c)) {
            std::size_t j = i;
            while (j < n && IsNameChar(f[j]))
                ++j;
            if (j < n && f[j] == '!') {
                const std::string prefix(f.substr(i, j + 1 - i));
                std::size_t at = j + 1;
                if (!reference(at, prefix, book + Fold(f.substr(i, j - i))))
                    out += prefix;
                i = at;
            } else if (j < n && f[j] == '(') {
                // A function name is copied before any reference is tried, so LOG10( is not taken
                // for column LOG, row 10.
                out.append(f.substr(i, j - i));
                i = j;
            } else {
                // An unqualified reference belongs to the home sheet. It can end beyond this run,
                // since a range continues after the ":", so the scan resumes at the position the
                // reader returns.
                std::size_t at = i;
                if (!reference(at, std::string(), home)) {
                    // The whole run is copied, not just its first character: in "1E5" the scan
                    // would otherwise come to "E5" and move it as a cell.
                    out.append(f.substr(i, j - i));
                    at = j;
                }
                i = at;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool InRows(long row) {
    return row >= 1 && row <= MaxRow;
}

}  // namespace

std::string ColumnName(int column) {
    std::string name;
    while (column > 0) {
        // There is no zero digit, hence the minus 1 before both the remainder and the division: 28
        // gives "B", then 1 gives "A", together "AB". A column of 0 or less gives an empty name.
        const int rest = (column - 1) % 26;
        name.insert(name.begin(), static_cast<char>('A' + rest));
        column = (column - 1) / 26;
    }
    return name;
}

bool ParseCellAddress(std::string_view text, int& column, int& row) {
    Part part;
    std::size_t i = 0;
    // The whole text has to be used up, so a range is refused. "$" marks are accepted and dropped,
    // and the outputs are written only on success.
    if (!ReadPart(text, i, part) || i != text.size() || !part.hasColumn || !part.hasRow) {
        return false;
    }
    column = part.column;
    row = part.row;
    return true;
}

// Lowers ASCII and Russian letters so that sheet names compare without regard to case; letters
// outside these two sets compare as written.
std::string Fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            // Both bytes are decoded and encoded anew because the lead byte can change: U+0420 is
            // D0 A0 and its small letter U+0440 is D1 80. The result stays two bytes long.
            unsigned code = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
            if (code >= 0x410 && code <= 0x42F) {
                code += 0x20;
            } else if (code >= 0x400 && code <= 0x40F) {
                code += 0x50;
            }
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool ParseArea(std::string_view text, Area& area) {
    Part a, b;
    std::size_t i = 0;
    if (!ReadPart(text, i, a) || !a.hasColumn || !a.hasRow)
        return false;
    // A single cell is an area whose two corners coincide.
    b = a;
    if (i < text.size()) {
        if (text[i] != ':')
            return false;
        ++i;
        if (!ReadPart(text, i, b) || !b.hasColumn || !b.hasRow || i != text.size())
            return false;
    }
    // Corners may come in any order: "D9:B2" gives rows 2 to 9 and columns 2 to 4. The sheet field
    // is not touched here.
    area.top = std::min(a.row, b.row);
    area.bottom = std::max(a.row, b.row);
    area.left = std::min(a.column, b.column);
    area.right = std::max(a.column, b.column);
    return true;
}

// Accepts exactly one area with a sheet name, such as ='Sheet 1'!$A$1:$B$9. An area without a
// sheet or a list of areas is refused, and the caller's area changes only on success.
bool ParseSingleArea(std::string_view text, Area& area) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '='))
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    std::string sheet;
    std::size_t i = 0;
    if (!text.empty() && text[0] == '\'') {
        std::size_t j = 1;
        while (j < text.size()) {
            if (text[j] == '\'') {
                if (j + 1 < text.size() && text[j + 1] == '\'') {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        // Also refuses a name whose closing quote is absent, since j then stands at the end of the
        // text.
        if (j + 1 >= text.size() || text[j + 1] != '!')
            return false;
        sheet = Unquote(text.substr(0, j + 1));
        i = j + 2;
    } else {
        const auto bang = text.find('!');
        if (bang == std::string_view::npos || bang == 0)
            return false;
        sheet = std::string(text.substr(0, bang));
        for (char c : sheet) {
            // "$" counts as a name character for the scanner, but an unquoted sheet name
            // containing it is refused.
            if (!IsNameChar(c) || c == '$')
                return false;
        }
        i = bang + 1;
    }
    // A colon in a quoted name denotes a span of sheets, which is not a single area.
    if (sheet.empty() || sheet.find(':') != std::string::npos)
        return false;
    Area parsed;
    if (!ParseArea(text.substr(i), parsed))
        return false;
    // The name keeps the spelling of the text; whoever compares it with folded keys has to fold it
    // first.
    parsed.sheet = sheet;
    area = parsed;
    return true;
}

std::string ShiftRows(std::string_view formula, const std::string& home, const Shift& shift) {
    return Rewrite(formula, home, [&](const std::string& sheet, Part& part) {
        // Rows up to and including shift.row stay, and "$" makes no difference because the cells
        // themselves move. With row 10 and count 3, B10 stays and $B$11 becomes $B$14, so B5:B11
        // grows to B5:B14.
        if (sheet.empty() || sheet != shift.sheet || !part.hasRow || part.row <= shift.row) {
            return true;
        }
        const long row = static_cast<long>(part.row) + shift.count;
        if (!InRows(row))
            return false;
        part.row = static_cast<int>(row);
        return true;
    });
}

std::string MapRows(std::string_view formula, const std::string& home, const RowMap& map) {
    return Rewrite(formula, home, [&](const std::string& sheet, Part& part) {
        if (sheet.empty() || !part.hasRow)
            return true;
        // The callback decides for each sheet, other workbooks' bracketed keys included. A result
        // outside 1 to MaxRow, such as 0, deletes the reference.
        const long row = map(sheet, part.row);
        if (!InRows(row))
            return false;
        part.row = static_cast<int>(row);
        return true;
    });
}

// Builds the formula of one pasted copy of the template row. With row 10, count 3 and copy 2, B10
// becomes B12, B9 becomes B10 and B11 becomes B15, while $B$10 stays and $B$11 becomes $B$14.
std::string CopyRowFormula(std::string_view formula, const std::string& home, int row, int count,
                           int copy) {
    return Rewrite(formula, home, [&](const std::string& sheet, Part& part) {
        if (!part.hasRow)
            return true;
        long r = part.row;
        if (!sheet.empty() && sheet == home) {
            // Each copy is pasted one row below the template row after the rows below moved
            // down, and moves down itself with every later copy.
            if (part.rowAbsolute) {
                // An absolute reference ignores the paste and follows only the inserted rows, so
                // the template row itself stays the target.
                if (r > row)
                    r += count;
            } else if (r < row) {
                r += 1;
            } else if (r == row) {
                // Only a reference to the template row depends on the copy's number: each copy
                // then points at its own row.
                r = row + copy;
            } else {
                // The one row of the paste is added to the rows inserted.
                r += count + 1;
            }
        } else if (!part.rowAbsolute) {
            // Nothing is inserted on other sheets, so only the paste by one row counts there.
            r += 1;
        }
        if (!InRows(r))
            return false;
        part.row = static_cast<int>(r);
        return true;
    });
}

// Moves relative parts as a copied formula does, on whatever sheet they point to: two rows and one
// column turn A1+$A$1 into B3+$A$1. A part pushed off the sheet makes its reference #REF!.
std::string Translate(std::string_view formula, int rows, int columns) {
    return Rewrite(formula, "", [&](const std::string&, Part& part) {
        if (part.hasRow && !part.rowAbsolute) {
            const long r = static_cast<long>(part.row) + rows;
            if (!InRows(r))
                return false;
            part.row = static_cast<int>(r);
        }
        if (part.hasColumn && !part.columnAbsolute) {
            const long c = static_cast<long>(part.column) + columns;
            if (c < 1 || c > MaxColumn)
                return false;
            part.column = static_cast<int>(c);
        }
        return true;
    });
}

// Adapts a list of areas separated by spaces to count rows inserted below row. With row 10 and
// count 3, A5:A10 becomes A5:A13, A10 becomes A10:A13, A11:A12 becomes A14:A15 and A1:A9 stays.
std::string ShiftSqref(std::string_view sqref, int row, int count) {
    std::string out;
    std::size_t i = 0;
    while (i < sqref.size()) {
        while (i < sqref.size() && sqref[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < sqref.size() && sqref[j] != ' ')
            ++j;
        if (j == i)
            break;
        const std::string_view item = sqref.substr(i, j - i);
        // Advanced before the item is examined, because the continue below would otherwise meet
        // the same item again.
        i = j;
        Area area;
        std::string shifted;
        if (!ParseArea(item, area)) {
            // Whole columns, whole rows and other items ParseArea refuses are kept as written.
            shifted = std::string(item);
        } else {
            long top = area.top, bottom = area.bottom;
            if (top > row)
                top += count;
            if (bottom > row) {
                bottom += count;
            } else if (bottom == row) {
                // An area ending in the row itself is stretched over the inserted rows, so they
                // get the same treatment as the row they follow.
                bottom = row + count;
            }
            // An area pushed wholly past the last row is dropped, and one partly past it is cut at
            // MaxRow. The result is empty when no area remains.
            if (top > MaxRow)
                continue;
            if (bottom > MaxRow)
                bottom = MaxRow;
            shifted = ColumnName(area.left) + std::to_string(top);
            if (top != bottom || area.left != area.right) {
                shifted += ":" + ColumnName(area.right) + std::to_string(bottom);
            }
        }
        if (!out.empty())
            out += ' ';
        out += shifted;
    }
    return out;
}

}  // namespace xlsxformula
