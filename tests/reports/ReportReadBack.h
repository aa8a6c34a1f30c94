#pragma once
// Reading a finished report workbook back through the independent reader (openpyxl, by
// tests/reports/xlsx_dump.py): cells by defined name and row offset, compared with the text the
// report code is meant to have written there, and the workbooks a report showed.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/ACOMSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "platform/NumberText.h"
#include "reports/AExcelMan.h"
#include "reports/XlsxTestSupport.h"
#include "reports/XlsxWorkbook.h"

namespace readback {

// A JSON string literal as the reader prints it (ensure_ascii off: only escapes to undo).
inline std::string JsonText(const std::string& json) {
    std::string out;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = json[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                const unsigned code = std::stoul(json.substr(i + 1, 4), nullptr, 16);
                i += 4;
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    out += char(0xC0 | code >> 6);
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | code >> 12);
                    out += char(0x80 | (code >> 6 & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                break;
            }
            default:
                out += c;
                break;
        }
    }
    return out;
}

class Workbook {
public:
    explicit Workbook(const std::string& path) : dump_(xlsxtest::Read(path)) {}

    bool Ok() const { return dump_.ok; }
    const std::string& Raw() const { return dump_.raw; }

    // "Sheet!B13": the cell `offset` rows below the single cell a defined name stands for; empty
    // when the workbook has no such name.
    std::string Cell(const std::string& name, int offset = 0) const {
        auto it = dump_.names.find(name);
        if (it == dump_.names.end())
            return std::string();
        std::string ref = it->second;  // JSON-free: 'Sheet name'!$B$12
        const auto bang = ref.rfind('!');
        if (bang == std::string::npos)
            return std::string();
        std::string sheet = ref.substr(0, bang);
        if (sheet.size() >= 2 && sheet.front() == '\'') {
            sheet = sheet.substr(1, sheet.size() - 2);
            for (std::size_t p = 0; (p = sheet.find("''", p)) != std::string::npos; ++p)
                sheet.erase(p, 1);
        }
        std::string column, row;
        for (char c : ref.substr(bang + 1)) {
            if (c >= 'A' && c <= 'Z')
                column += c;
            else if (c >= '0' && c <= '9')
                row += c;
        }
        if (column.empty() || row.empty())
            return std::string();
        return sheet + "!" + column + std::to_string(std::stoi(row) + offset);
    }

    // The reader's value of that cell as JSON ("null" when it holds none).
    std::string Json(const std::string& name, int offset = 0) const {
        return dump_.Value(Cell(name, offset));
    }

    // Whether the cell holds what writing `text` to it must leave: the text itself, or, for a
    // plain decimal of the current separator, that number; nothing for an empty text.
    ::testing::AssertionResult Holds(const std::string& name, int offset,
                                     const std::string& text) const {
        const std::string cell = Cell(name, offset);
        if (cell.empty())
            return ::testing::AssertionFailure() << "no defined name " << name;
        const std::string json = dump_.Value(cell);
        const auto fail = [&] {
            return ::testing::AssertionFailure()
                   << name << "+" << offset << " (" << cell << ") holds " << json << ", expected \""
                   << text << "\"";
        };
        if (json == "null")
            return text.empty() ? ::testing::AssertionSuccess() : fail();
        if (json.front() == '"')
            return JsonText(json) == text ? ::testing::AssertionSuccess() : fail();
        long double expected = 0;
        if (!platform::TryStrToFloat(text, platform::DecimalSeparator(), expected) ||
            text.find_first_of("eE ") != std::string::npos)
            return fail();
        const double actual = std::strtod(json.c_str(), nullptr);
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(actual));
        return std::fabs(actual - double(expected)) <= tolerance ? ::testing::AssertionSuccess()
                                                                 : fail();
    }
    // A cell that received a number (an integer or a double written as such).
    ::testing::AssertionResult HoldsNumber(const std::string& name, double value) const {
        const std::string json = Json(name);
        if (json.empty() || json == "null" || json.front() == '"')
            return ::testing::AssertionFailure() << name << " holds " << json;
        const double actual = std::strtod(json.c_str(), nullptr);
        if (std::fabs(actual - value) > 1e-9 * std::max(1.0, std::fabs(value)))
            return ::testing::AssertionFailure()
                   << name << " holds " << json << ", expected " << value;
        return ::testing::AssertionSuccess();
    }

private:
    xlsxtest::Dump dump_;
};

// Records the workbooks shown and the message boxes for its lifetime.
class ShownWorkbooks {
public:
    ShownWorkbooks() {
        oldShow_ = SetShowWorkbookHook([this](const std::string& path) {
            std::lock_guard<std::mutex> guard(mutex_);
            shown_.push_back(path);
        });
        oldBox_ = platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string& caption, unsigned) {
                std::lock_guard<std::mutex> guard(mutex_);
                boxes_.push_back(caption + "|" + text);
                return int(platform::IdOk);
            });
    }
    ~ShownWorkbooks() {
        SetShowWorkbookHook(oldShow_);
        platform::SetMessageBoxHook(oldBox_);
    }
    ShownWorkbooks(const ShownWorkbooks&) = delete;
    ShownWorkbooks& operator=(const ShownWorkbooks&) = delete;

    std::vector<std::string> Shown() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return shown_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        shown_.clear();
        boxes_.clear();
    }
    // "caption|text" of every message box, in order.
    std::vector<std::string> Boxes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return boxes_;
    }
    // The same, of the boxes with that caption only.
    std::vector<std::string> BoxesCaptioned(const std::string& caption) const {
        std::vector<std::string> found;
        for (const std::string& box : Boxes()) {
            if (box.rfind(caption + "|", 0) == 0)
                found.push_back(box);
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_, boxes_;
    ShowWorkbookHook oldShow_;
    platform::MessageBoxHook oldBox_;
};

// Holds the report thread in the first message it posts (a progress step) until Release(), so
// that a test can hand over more while the thread stands in the middle of a write; later
// messages pass at once. Puts the previous post hook back when it goes.
class FirstPostHold {
public:
    FirstPostHold() {
        old_ = platform::SetPostMessageHook(
            [this](platform::MessageTarget*, unsigned, std::intptr_t, std::intptr_t) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (reached_)
                    return;
                reached_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            });
    }
    ~FirstPostHold() {
        Release();
        platform::SetPostMessageHook(old_);
    }
    FirstPostHold(const FirstPostHold&) = delete;
    FirstPostHold& operator=(const FirstPostHold&) = delete;

    // Whether the thread has come to the hold within 20 s.
    bool WaitReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false, released_ = false;
    platform::PostMessageHook old_;
};

// The base of the report thread tests: a folder with the report templates, the workbooks and
// message boxes shown, both report events, and the program-wide settings a report thread reads,
// put back after every test.
class ReportThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        xlsxtest::MakeTemplates(dir_.path());
        savedGeneration_ = DeviceGeneration;
        savedSeparator_ = platform::DecimalSeparator();
        savedTemperature_ = TemperatureScale;
        savedPressure_ = PressureScale;
        made_ = platform::NamedEvent::Open(NowExcelIsMadeEventName, true, false);
        idle_ = platform::NamedEvent::Open(ExcelManThreadIdleEventName, true, false);
    }
    void TearDown() override {
        DeviceGeneration = savedGeneration_;
        platform::SetDecimalSeparator(savedSeparator_);
        TemperatureScale = savedTemperature_;
        PressureScale = savedPressure_;
        ExcelTemplatePath.clear();
    }

    // Waits until the thread has written everything handed over so far, so the next hand-over
    // starts a batch of its own.
    void WaitIdle() { ASSERT_TRUE(idle_->WaitFor(20000)); }

    // Ends the report and reads back the one workbook it showed (kept in lastShown_).
    template <class Report>
    Workbook Finish(std::unique_ptr<Report> report) {
        report->Terminate();
        report->WaitFor();
        report.reset();
        const auto shown = hooks_.Shown();
        EXPECT_EQ(shown.size(), 1u);
        lastShown_ = shown.empty() ? std::string() : shown.back();
        Workbook book(lastShown_);
        EXPECT_TRUE(book.Ok()) << book.Raw();
        return book;
    }

    xlsxtest::TempDir dir_;
    ShownWorkbooks hooks_;
    std::shared_ptr<platform::NamedEvent> made_, idle_;
    std::string lastShown_;  // the workbook the last Finish() read back

private:
    std::uint8_t savedGeneration_ = 0;
    char savedSeparator_ = ',';
    float savedTemperature_ = 151, savedPressure_ = 1.6f;
};

}  // namespace readback
