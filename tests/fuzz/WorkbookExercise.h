#pragma once
// What the workbook targets do with a package that opens: what a report does with a template
// (names resolved, values written, template rows copied, the workbook saved), then the saved
// file opened again, which must hold the same sheets and names at the same places.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "reports/XlsxWorkbook.h"

namespace fuzz {

// The names the seed packages define, and one no package defines.
inline constexpr std::array<const char*, 5> WorkbookNames = {"_Value", "_lTime", "_lState", "Total",
                                                             "Missing"};

struct Place {
    int Sheet, Row, Column, Rows, Columns;
    bool operator==(const Place&) const = default;
};

inline std::optional<Place> PlaceOf(XlsxWorkbook& book, const char* name) {
    try {
        const XlsxRange r = book.Range(name);
        return Place{r.Sheet(), r.Row(), r.Column(), r.Rows(), r.Columns()};
    } catch (const XlsxError&) {
        return std::nullopt;
    }
}

inline std::vector<std::optional<Place>> Places(XlsxWorkbook& book) {
    std::vector<std::optional<Place>> places;
    for (const char* name : WorkbookNames)
        places.push_back(PlaceOf(book, name));
    return places;
}

// Every kind of value a report writes, to every name that resolves; a call the workbook turns
// down throws its own error and changes nothing the save could trip over.
inline void WriteValues(XlsxWorkbook& book) {
    for (const char* name : WorkbookNames) {
        try {
            const XlsxRange range = book.Range(name);
            range.SetValue(std::string("Нет данных"));
            range.Offset(1).SetValue(std::int32_t(-7));
            range.Offset(2).SetValue(12.5);
            range.Offset(3).SetValue(std::string("3,25"));
            range.Offset(4).SetValue(std::string());
            book.SelectSheet(range.Sheet());
            book.InsertRowCopies(range.Row(), 2);
        } catch (const XlsxError&) {
        }
    }
}

inline void ExerciseWorkbook(const std::string& path) {
    std::optional<XlsxWorkbook> book;
    try {
        book.emplace(path);
    } catch (const XlsxError&) {
        return;  // refused with the open-failure message
    }
    fuzz::Require(book->WorksheetCount() >= 1, "an open workbook has a worksheet");
    WriteValues(*book);
    const std::string saved = ScratchFolder() + "/Saved.xlsx";
    try {
        book->SaveAs(saved);
    } catch (const XlsxError& e) {
        std::fprintf(stderr, "save: %s\n", e.what());
        fuzz::Require(false, "an open workbook can be saved");
    }
    const auto before = Places(*book);
    const int sheets = book->WorksheetCount();
    book.reset();
    try {
        XlsxWorkbook again(saved);
        fuzz::Require(again.WorksheetCount() == sheets, "a saved workbook keeps its sheets");
        fuzz::Require(Places(again) == before, "a saved workbook keeps its names");
    } catch (const XlsxError& e) {
        std::fprintf(stderr, "reopen: %s\n", e.what());
        fuzz::Require(false, "a saved workbook opens again");
    }
}

}  // namespace fuzz
