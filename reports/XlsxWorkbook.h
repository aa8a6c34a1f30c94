#pragma once
// The spreadsheet automation the reports drive: a workbook package (.xlsx or .xltx) read into
// memory, its defined names, cell values, row copies and the saved file. It offers exactly the
// operations the report code calls and nothing more; everything the package holds beyond them
// (styles, drawings, printer settings, further parts) is carried through unchanged.
//
// Texts are UTF-8. Every failing call throws XlsxError; the callers decide what a failure means.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A package too large to be a report template; what() says why, in words for the user.
class XlsxTooLarge : public XlsxError {
public:
    using XlsxError::XlsxError;
};

// Rows of a sheet cannot move, since a part that refers to them cannot be read.
class XlsxRowsRefused : public XlsxError {
public:
    explicit XlsxRowsRefused(const std::string& part)
        : XlsxError("rows cannot move: " + part + " is damaged"), part_(part) {}
    const std::string& Part() const { return part_; }

private:
    std::string part_;
};

class XlsxWorkbook;

// One rectangular area of one worksheet, as a defined name gives it (rows and columns from 1).
class XlsxRange {
public:
    int Sheet() const { return sheet_ + 1; }  // worksheet number, from 1
    int Row() const { return top_; }
    int Column() const { return left_; }
    int Rows() const { return bottom_ - top_ + 1; }
    int Columns() const { return right_ - left_ + 1; }

    // The same area moved that many rows down (up when negative); off the sheet it throws.
    XlsxRange Offset(int rows) const;

    // "Value =": every cell of the area gets the value; the cells keep their styles.
    // A text that is a plain decimal number with the current decimal separator becomes a number,
    // an empty text clears the cells, any other text is kept as it stands up to the cell limit of
    // 32,767 characters, where it is cut.
    void SetValue(const std::string& text) const;
    void SetValue(std::int32_t value) const;
    void SetValue(double value) const;  // a non-finite value throws and changes nothing
    // A float as the shortest decimal that reads back as that float.
    void SetValue(float value) const;

private:
    friend class XlsxWorkbook;
    XlsxRange(XlsxWorkbook* book, int sheet, int top, int left, int bottom, int right)
        : book_(book), sheet_(sheet), top_(top), left_(left), bottom_(bottom), right_(right) {}

    // Every cell of the area gets the number; `single`: it is a float (widened).
    void SetNumber(double value, bool single) const;

    XlsxWorkbook* book_;
    int sheet_;  // from 0
    int top_, left_, bottom_, right_;
};

class XlsxWorkbook {
public:
    // Packages larger than this on disk, or whose parts unpack to more than MaxUnpackedSize
    // together, are refused before they are unpacked. A template is some ten kilobytes; a
    // month of two-minute records (43,200 rows) fills a workbook that unpacks to some fifty
    // megabytes, which still opens with room to spare.
    static constexpr std::uint64_t MaxPackageSize = 64ull << 20;
    static constexpr std::uint64_t MaxUnpackedSize = 256ull << 20;

    // Reads the package at path; the file itself is never written. Throws XlsxError when the
    // file is missing, unreadable, not a zip archive or not a spreadsheet package, and
    // XlsxTooLarge when it is too large.
    explicit XlsxWorkbook(const std::string& path);
    ~XlsxWorkbook();
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    const std::string& SourcePath() const;

    // Resolves a workbook-level defined name, compared without regard to case, to the one
    // sheet-qualified area it stands for; any other name (unknown, several areas, a formula,
    // a constant, a deleted reference) throws.
    XlsxRange Range(const std::string& name);

    int WorksheetCount() const;
    // "WorkSheets(n).Select": worksheet n (from 1) becomes the active sheet.
    void SelectSheet(int number);
    int ActiveSheet() const;  // from 1

    // "Rows(k).Copy" then "Rows(k + 1).Insert", count times, on the active sheet: count copies of
    // row k (values, styles, row attributes, merges, array formulas) stand below it, and
    // everything below row k on that sheet (tables, comments, pictures...), and every reference
    // to it anywhere in the workbook, moves down by count; references into other workbooks
    // stay. A part of the sheet that cannot be read, and so cannot be moved, refuses the move:
    // it throws XlsxRowsRefused and nothing moves.
    void InsertRowCopies(int row, int count);

    // "ActiveWorkbook.SaveAs": writes the workbook to path whole or not at all, through the file
    // layer (an older workbook there keeps its owner, group, mode and link). Throws on failure;
    // the workbook in memory and the file on the disk stay as they were.
    void SaveAs(const std::string& path);
    // The file the workbook was last saved to; empty until a save succeeded.
    const std::string& SavedPath() const;

    // A new name for saving a workbook the user is to see: "<template>-<yyyymmdd-hhmmss>.xlsx"
    // in the template's folder, with "-2", "-3", ... added when that name is taken.
    std::string FreshSaveName() const;

    // "Visible = True": the workbook's saved file (after saving it under FreshSaveName() when it
    // was never saved) goes to the show-workbook hook. Returns the path shown.
    std::string Show();

    // Cell access by position (sheet from 0, row and column from 1), used by XlsxRange.
    void SetCellText(int sheet, int row, int column, const std::string& text);
    void SetCellNumber(int sheet, int row, int column, double value);
    void SetCellFloat(int sheet, int row, int column, float value);
    void ClearCell(int sheet, int row, int column);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Hands a saved workbook to the desktop, by its absolute path. The Qt program opens it with the
// desktop's default program; tests record the path. Without a hook nothing is shown.
using ShowWorkbookHook = std::function<void(const std::string& path)>;
ShowWorkbookHook SetShowWorkbookHook(ShowWorkbookHook hook);
void ShowWorkbookFile(const std::string& path);
