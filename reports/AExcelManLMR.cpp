/*
 * Fills the heat meter's report workbook from its own thread: record rows on two worksheets, then
 * totals and a header that identifies the device. Records, totals and identity block are copied in
 * under Lock by the reading side and taken out by the thread body that Execute runs. Only the
 * totals mark the end block as pending, so the identity block has to be handed over before them to
 * be sure of appearing beside them. After the end request the workbook is saved and shown,
 * provided it opened.
 */
#include "reports/AExcelManLMR.h"

#include <array>
#include <cstdio>

#include "device/AValueType.h"
#include "link/ACOMSet.h"
#include "link/ANet.h"

namespace {

using Column = AReportColumn<AEggLMR>;

// Built anew for each batch. The lambdas outlive this function, so whatever they need from it (k,
// the scales, halves) is captured by value.
std::vector<Column> RecordColumns() {
    std::vector<Column> columns;
    const auto date = [](const AEggLMR& r) { return r.Position.Text(0); };
    // Both worksheets carry the date, each under its own range. The true flag keeps the date
    // visible on a record without data, where the other columns show the no-data text.
    columns.push_back({"_aDateSh1", date, true});
    columns.push_back({"_aDateSh2", date, true});
    for (std::size_t k = 0; k < 6; ++k) {
        columns.push_back({"_aG" + std::to_string(k + 1), [k](const AEggLMR& r) {
                               return ReportPattern("0000.0000", r.Data.*AEggDataLMR::Flows[k]);
                           }});
    }
    // The scales are the program-wide settings as they stand when the batch is written.
    const long double temperatureScale = TemperatureScale;
    const long double pressureScale = PressureScale;
    for (std::size_t k = 0; k < 4; ++k) {
        columns.push_back({"_aT" + std::to_string(k + 1), [k, temperatureScale](const AEggLMR& r) {
                               // Long double before the division, which would otherwise lose its
                               // fraction for an integer field. A raw 65535 gives the scale
                               // itself, 0 gives 0.
                               const long double raw = r.Data.*AEggDataLMR::Temperatures[k];
                               return ReportPattern("000.00", raw / 65535 * temperatureScale);
                           }});
    }
    // Stored in tenths: 215 becomes 21.5.
    columns.push_back(
        {"_aTx", [](const AEggLMR& r) { return ReportPattern("000.00", r.Data.Tx * 0.1L); }});
    // Maps 0 to -50, 128 to 0 and 192 to 25.
    columns.push_back({"_aTatmo", [](const AEggLMR& r) {
                           return ReportPattern("000.00", r.Data.Tatmo / 256.0L * 100 - 50);
                       }});
    for (std::size_t k = 0; k < 4; ++k) {
        columns.push_back({"_aP" + std::to_string(k + 1), [k, pressureScale](const AEggLMR& r) {
                               const long double raw = r.Data.*AEggDataLMR::Pressures[k];
                               return ReportPattern("0.000", raw / 65535 * pressureScale);
                           }});
    }
    for (std::size_t k = 0; k < 6; ++k) {
        columns.push_back({"_aGm" + std::to_string(k + 1), [k](const AEggLMR& r) {
                               return ReportPattern("0000.0000", r.Data.*AEggDataLMR::Masses[k]);
                           }});
    }
    columns.push_back(
        {"_aE1", [](const AEggLMR& r) { return ReportPattern("0000.0000", r.Data.E1); }});
    columns.push_back(
        {"_aE2", [](const AEggLMR& r) { return ReportPattern("0000.0000", r.Data.E2); }});
    // A generation-0 device counts the fault time in half-minutes; later ones halve it on
    // receipt already.
    const bool halves = DeviceGeneration == 0;
    // With halves set, 90 half-minutes are shown as 45 minutes; otherwise the value is printed as
    // it is.
    columns.push_back({"_aNSTime1", [halves](const AEggLMR& r) {
                           const long double time = r.Data.NSTime;
                           return ReportPattern("0000", halves ? time * 0.5L : time);
                       }});
    columns.push_back(
        {"_aNS1", [](const AEggLMR& r) { return StateBitsText(r.Data.StateWord()); }});
    return columns;
}

}  // namespace

// A range's place in the list is its worksheet number: "_aDateSh1" marks the first record row on
// sheet 1, "_aDateSh2" on sheet 2. Reordering them would insert the rows on the wrong sheet.
AExcelManLMR::AExcelManLMR(const std::string& templateName)
    : AExcelManShared({"_aDateSh1", "_aDateSh2"}), TemplateName(templateName) {}

// Joined here, while the thread's virtual calls to BatchColumns and WriteEnd still reach this
// class and end_ still exists.
AExcelManLMR::~AExcelManLMR() {
    StopThread();
}

// Stored without taking Lock, which is why it may not be called once the thread runs.
void AExcelManLMR::SetSaveName(const std::string& name) {
    SaveName = name;
}

std::string AExcelManLMR::ArchiveKindText(std::int32_t kind) {
    static const std::array<const char*, 4> texts{"о 2-х минутных ", "о часовых ", "о суточных ",
                                                  "о месячных "};
    // Kinds 0 to 3 have a text; -1 or 4 gives an empty string, which leaves the header cell blank.
    // The sign is tested before the cast to an unsigned index.
    if (kind < 0 || kind >= static_cast<std::int32_t>(texts.size()))
        return std::string();
    return texts[static_cast<std::size_t>(kind)];
}

// Once the workbook has failed to open, HandOver drops the record without telling the caller.
void AExcelManLMR::AddRecord(AEggDataLMR data, AClock position) {
    HandOver([&] { incoming_.emplace_back(data, position); });
}

void AExcelManLMR::AddRecords(std::span<const AEggLMR> records) {
    HandOver([&] { incoming_.insert(incoming_.end(), records.begin(), records.end()); });
}

// Marks the end block as pending, and the thread then takes a copy of the totals and the identity
// block together. A second call before that replaces the first one's totals.
void AExcelManLMR::SetTotals(const AAccumLMR& totals) {
    HandOver([&] {
        end_.Totals = totals;
        endPending_ = true;
    });
}

// The identity block waits for the totals and is written with them.
void AExcelManLMR::SetDeviceHead(const ADeviceHead& head) {
    // endPending_ is left alone, so a head that arrives after the thread has taken the totals
    // stays unwritten until totals are handed over again.
    HandOver([&] { end_.Head = head; });
}

void AExcelManLMR::Execute() {
    // A workbook that never opened is neither saved nor shown.
    if (WriteUntilTerminated())
        SaveAndShow();
    // Releases the workbook in the thread that used it; after a failed open the pointer is null
    // and this does nothing.
    ExcelApplication.reset();
}

std::vector<Column> AExcelManLMR::BatchColumns() const {
    return RecordColumns();
}

void AExcelManLMR::WriteEnd(const AReportEndLMR& end) {
    WriteTotals(end.Totals);
    WriteHeader(end.Head);
}

void AExcelManLMR::WriteTotals(const AAccumLMR& totals) {
    // Adds the overall NoData flag to each figure's own flag, so either one alone brings up the
    // no-data text. It captures by reference and is used only inside this method.
    const auto write = [&](const std::string& range, bool missing, const char* pattern,
                           double value) {
        WriteTotal(range, totals.NoData || missing, pattern, value);
    };
    // The length of V also bounds M and both missing lists; in the loop below, E does the same for
    // Tr.
    for (std::size_t i = 0; i < totals.V.size(); ++i) {
        const std::string k = std::to_string(i + 1);
        write("_V" + k, totals.VMissing[i], "000000.000", totals.V[i]);
        write("_M" + k, totals.MMissing[i], "000000.000", totals.M[i]);
    }
    for (std::size_t j = 0; j < totals.E.size(); ++j) {
        const std::string k = std::to_string(j + 1);
        write("_E" + k, totals.EMissing[j], "000000.000", totals.E[j]);
        write("_Tr" + k, totals.TrMissing[j], "00000.0", totals.Tr[j]);
    }
}

// Runs in the report thread as part of the end block. Values queued through the report sink are
// applied later, so one queued for a range named here replaces what is written now.
void AExcelManLMR::WriteHeader(const ADeviceHead& head) {
    WriteRangeText("_aDevice", "ЛМР-1");
    WriteRangeInt("_aSerialNo", static_cast<std::int32_t>(head.SerialNumber));
    WriteRangeText("_aFirmware", head.Product);
    WriteRangeText("_aBeginDate", head.Begin.Text(2));
    WriteRangeText("_aEndDate", head.End.Text(2));
    // Must match the order of head.Limits: maxima of channels 1 and 2, their minima, then the same
    // for 3 and 4. Limits[2], for instance, goes to "_aG1min".
    static const std::array<const char*, 8> limitRanges{"_aG1max", "_aG2max", "_aG1min", "_aG2min",
                                                        "_aG3max", "_aG4max", "_aG3min", "_aG4min"};
    // The device keeps these as floats: each shows as the decimal it stands for.
    for (std::size_t i = 0; i < limitRanges.size(); ++i)
        WriteRangeSingle(limitRanges[i], head.Limits[i]);
    WriteRangeInt("_aSchm", head.Scheme);
    // "_Tx" is a single header cell, not the record column "_aTx".
    WriteRangeSingle("_Tx", head.Th);
    WriteRangeText("_aTypeArc", ArchiveKindText(head.Begin.Kind));
    char date[16];
    // Clock elements 3, 4 and 5 holding 5, 3 and 24 give "05.03.24". snprintf keeps the text
    // within the buffer and terminates it.
    std::snprintf(date, sizeof date, "%02d.%02d.%02d", head.Clock[3], head.Clock[4], head.Clock[5]);
    WriteRangeText("_aCurrentTime", date);
}
