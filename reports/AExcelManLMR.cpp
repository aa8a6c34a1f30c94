#include "reports/AExcelManLMR.h"

#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

#include "device/AValueType.h"
#include "link/ACOMSet.h"
#include "link/ANet.h"
#include "platform/NumberText.h"

namespace {

const std::string NoDataText = "Нет данных";

// One column of the record rows: its named range and the text a record puts there. Date columns
// are written for a record without data too; every other column then shows NoDataText.
struct Column {
    std::string range;
    std::function<std::string(const AEggLMR&)> text;
    bool date = false;
};

std::string Pattern(const char* pattern, long double value) {
    return platform::FormatFloat(pattern, value);
}

std::vector<Column> RecordColumns() {
    std::vector<Column> columns;
    const auto date = [](const AEggLMR& r) { return r.Position.Text(0); };
    columns.push_back({"_aDateSh1", date, true});
    columns.push_back({"_aDateSh2", date, true});
    for (std::size_t k = 0; k < 6; ++k) {
        columns.push_back({"_aG" + std::to_string(k + 1), [k](const AEggLMR& r) {
                               return Pattern("0000.0000", r.Data.*AEggDataLMR::Flows[k]);
                           }});
    }
    // The scales are the program-wide settings as they stand when the batch is written.
    const long double temperatureScale = TemperatureScale;
    const long double pressureScale = PressureScale;
    for (std::size_t k = 0; k < 4; ++k) {
        columns.push_back({"_aT" + std::to_string(k + 1), [k, temperatureScale](const AEggLMR& r) {
                               const long double raw = r.Data.*AEggDataLMR::Temperatures[k];
                               return Pattern("000.00", raw / 65535 * temperatureScale);
                           }});
    }
    columns.push_back(
        {"_aTx", [](const AEggLMR& r) { return Pattern("000.00", r.Data.Tx * 0.1L); }});
    columns.push_back({"_aTatmo", [](const AEggLMR& r) {
                           return Pattern("000.00", r.Data.Tatmo / 256.0L * 100 - 50);
                       }});
    for (std::size_t k = 0; k < 4; ++k) {
        columns.push_back({"_aP" + std::to_string(k + 1), [k, pressureScale](const AEggLMR& r) {
                               const long double raw = r.Data.*AEggDataLMR::Pressures[k];
                               return Pattern("0.000", raw / 65535 * pressureScale);
                           }});
    }
    for (std::size_t k = 0; k < 6; ++k) {
        columns.push_back({"_aGm" + std::to_string(k + 1), [k](const AEggLMR& r) {
                               return Pattern("0000.0000", r.Data.*AEggDataLMR::Masses[k]);
                           }});
    }
    columns.push_back({"_aE1", [](const AEggLMR& r) { return Pattern("0000.0000", r.Data.E1); }});
    columns.push_back({"_aE2", [](const AEggLMR& r) { return Pattern("0000.0000", r.Data.E2); }});
    // A generation-0 device counts the fault time in half-minutes; later ones halve it on
    // receipt already.
    const bool halves = DeviceGeneration == 0;
    columns.push_back({"_aNSTime1", [halves](const AEggLMR& r) {
                           const long double time = r.Data.NSTime;
                           return Pattern("0000", halves ? time * 0.5L : time);
                       }});
    columns.push_back(
        {"_aNS1", [](const AEggLMR& r) { return StateBitsText(r.Data.StateWord()); }});
    return columns;
}

}  // namespace

AExcelManLMR::AExcelManLMR(const std::string& templateName) : TemplateName(templateName) {
    OpenReportEvents();
}

AExcelManLMR::~AExcelManLMR() {
    StopThread();
}

void AExcelManLMR::SetSaveName(const std::string& name) {
    SaveName = name;
}

std::string AExcelManLMR::ArchiveKindText(std::int32_t kind) {
    static const std::array<const char*, 4> texts{"о 2-х минутных ", "о часовых ", "о суточных ",
                                                  "о месячных "};
    if (kind < 0 || kind >= static_cast<std::int32_t>(texts.size()))
        return std::string();
    return texts[static_cast<std::size_t>(kind)];
}

void AExcelManLMR::NoteHandOverLocked() {
    if (!openFailed_)
        IdleEvent->Reset();
}

void AExcelManLMR::AddRecord(AEggDataLMR data, AClock position) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Once the workbook has failed to open nothing is written; what arrives is let go.
        if (openFailed_)
            return;
        incoming_.emplace_back(data, position);
        NoteHandOverLocked();
    }
    Wake.notify_all();
}

void AExcelManLMR::AddRecords(std::span<const AEggLMR> records) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (openFailed_)
            return;
        incoming_.insert(incoming_.end(), records.begin(), records.end());
        NoteHandOverLocked();
    }
    Wake.notify_all();
}

void AExcelManLMR::SetTotals(const AAccumLMR& totals) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        totals_ = totals;
        if (openFailed_)
            return;
        totalsPending_ = true;
        NoteHandOverLocked();
    }
    Wake.notify_all();
}

void AExcelManLMR::SetDeviceHead(const ADeviceHead& head) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        head_ = head;
        if (openFailed_)
            return;
        NoteHandOverLocked();
    }
    Wake.notify_all();
}

void AExcelManLMR::Execute() {
    // The workbook layer needs no per-thread initialisation; everything of this workbook is done
    // from this thread all the same.
    const bool opened = OpenWorkbook();
    MadeEvent->Set();

    if (!opened) {
        std::unique_lock<std::mutex> lock(Lock);
        openFailed_ = true;
        incoming_.clear();
        totalsPending_ = false;
        IdleEvent->Set();
        WaitForWork(lock, [] { return false; });
    } else {
        for (;;) {
            bool haveTotals = false;
            AAccumLMR totals;
            ADeviceHead head;
            {
                std::lock_guard<std::mutex> guard(Lock);
                if (!incoming_.empty()) {
                    IdleEvent->Reset();
                    working_ = std::move(incoming_);
                    incoming_.clear();
                }
                // Taken and cleared together, so totals handed over while this batch is being
                // written are pending again and written on the next pass.
                if (totalsPending_) {
                    totals = totals_;
                    head = head_;
                    totalsPending_ = false;
                    haveTotals = true;
                }
            }
            if (!working_.empty()) {
                WriteRows();
                working_.clear();
            }
            if (haveTotals) {
                WriteTotals(totals);
                WriteHeader(head);
            }
            std::unique_lock<std::mutex> lock(Lock);
            const auto hasWork = [this] { return !incoming_.empty() || totalsPending_; };
            if (hasWork())
                continue;
            IdleEvent->Set();
            if (TerminatedLocked())
                break;
            WaitForWork(lock, hasWork);
        }
    }

    // Queued values come after every row, total and header cell, so a value queued for a range
    // the thread also wrote is the one that stays.
    ApplyPendingWrites();
    if (opened)
        SaveAndShow();
    ExcelApplication.reset();
}

void AExcelManLMR::WriteRows() {
    const std::int32_t n = static_cast<std::int32_t>(working_.size());
    batchRowCount_ = n;
    // The template row is filled by the first batch; every later batch first pushes the rows
    // written so far down by its own size.
    const std::int32_t extra = rowsInserted_ ? 1 : 0;
    InsertRows(n + extra, 1, "_aDateSh1");
    InsertRows(n + extra, 2, "_aDateSh2");
    rowsInserted_ = true;

    // The last record handed over lands on the template row, so the sheet runs in the reverse of
    // the hand-over order.
    for (const Column& column : RecordColumns()) {
        try {
            for (std::int32_t i = 0; i < n; ++i) {
                const AEggLMR& record = working_[static_cast<std::size_t>(n - 1 - i)];
                WriteRangeOffset(column.range, i,
                                 record.NoData && !column.date ? NoDataText : column.text(record));
            }
        } catch (const std::exception&) {
            // This column is left as far as it got; the next one is still written.
        }
    }
}

void AExcelManLMR::WriteTotals(const AAccumLMR& totals) {
    const auto write = [&](const std::string& range, const char* pattern, double value) {
        WriteRangeText(range, totals.NoData ? NoDataText : Pattern(pattern, value));
    };
    for (std::size_t i = 0; i < totals.V.size(); ++i) {
        write("_V" + std::to_string(i + 1), "000000.000", totals.V[i]);
        write("_M" + std::to_string(i + 1), "000000.000", totals.M[i]);
    }
    for (std::size_t j = 0; j < totals.E.size(); ++j) {
        write("_E" + std::to_string(j + 1), "000000.000", totals.E[j]);
        write("_Tr" + std::to_string(j + 1), "00000.0", totals.Tr[j]);
    }
}

void AExcelManLMR::WriteHeader(const ADeviceHead& head) {
    WriteRangeText("_aDevice", "ЛМР-1");
    WriteRangeInt("_aSerialNo", static_cast<std::int32_t>(head.SerialNumber));
    WriteRangeText("_aFirmware", head.Product);
    WriteRangeText("_aBeginDate", head.Begin.Text(2));
    WriteRangeText("_aEndDate", head.End.Text(2));
    static const std::array<const char*, 8> limitRanges{"_aG1max", "_aG2max", "_aG1min", "_aG2min",
                                                        "_aG3max", "_aG4max", "_aG3min", "_aG4min"};
    for (std::size_t i = 0; i < limitRanges.size(); ++i)
        WriteRangeFloat(limitRanges[i], head.Limits[i]);
    WriteRangeInt("_aSchm", head.Scheme);
    WriteRangeFloat("_Tx", head.Th);
    WriteRangeText("_aTypeArc", ArchiveKindText(head.Begin.Kind));
    char date[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%02d", head.Clock[3], head.Clock[4], head.Clock[5]);
    WriteRangeText("_aCurrentTime", date);
}
