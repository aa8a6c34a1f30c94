/*
 * Turns flowmeter archive records and totals into cells of the report workbook, working in the
 * report's own thread. The reading side's calls copy their data into incoming_ and end_ under
 * Lock; the thread body takes it from there, asks BatchColumns for the named ranges and their text
 * functions, and writes the totals through WriteEnd. DeviceGeneration selects both the record
 * columns and the number of total channels, so records must be handed over in the form that
 * generation uses. The fault-minute arithmetic is static and touches no report state.
 */
#include "reports/AExcelManDPV.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "link/ANet.h"

namespace {

using Column = AReportColumn<AEggDPV>;

// Pads with zeros to four digits but never cuts: 32 gives "0032" and 12345 stays "12345". The
// buffer holds a 64-bit long with its sign and the terminator.
std::string FourDigits(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%4.4ld", value);
    return text;
}

// The lambdas run later, when the rows are written, so they capture k, reportKind and channelMode
// by value. Generation 3 reads only r.Long and leaves early; the other generations read only
// r.Short.
std::vector<Column> RecordColumns(std::uint8_t generation, std::int32_t reportKind,
                                  std::uint8_t channelMode) {
    std::vector<Column> columns;
    columns.push_back({"_aDateSh1", [](const AEggDPV& r) { return r.Position.Text(0); }, true});
    if (generation == 3) {
        for (std::size_t k = 0; k < 6; ++k) {
            columns.push_back({"_aG" + std::to_string(k + 1), [k](const AEggDPV& r) {
                                   return ReportPattern("0000.0000",
                                                        r.Long.*ALongDataDPV::Flows[k]);
                               }});
        }
        for (std::size_t k = 0; k < 4; ++k) {
            columns.push_back({"_aNSTime" + std::to_string(k + 1), [k](const AEggDPV& r) {
                                   return FourDigits(r.Long.*ALongDataDPV::FaultTimes[k]);
                               }});
        }
        // The pressures of the workbook use the factor the device was made for, not the
        // settings' one.
        for (std::size_t k = 0; k < 4; ++k) {
            columns.push_back({"_aP" + std::to_string(k + 1), [k](const AEggDPV& r) {
                                   // Converted to long double first, so the division keeps its
                                   // fraction: 0 gives 0, 65535 gives the full 1.6.
                                   const long double raw = r.Long.*ALongDataDPV::Pressures[k];
                                   return ReportPattern("0.000", raw / 65535 * 1.6L);
                               }});
        }
        return columns;
    }
    columns.push_back(
        {"_aG1", [](const AEggDPV& r) { return ReportPattern("0000.0000", r.Short.G1); }});
    columns.push_back(
        {"_aG2", [](const AEggDPV& r) { return ReportPattern("0000.0000", r.Short.G2); }});
    if (generation == 0) {
        // Generation 0 needs both counters of a channel, X for the fault and Y for the time; later
        // generations print X as it comes.
        columns.push_back({"_aNSTime1", [reportKind, channelMode](const AEggDPV& r) {
                               return FourDigits(AExcelManDPV::FaultMinutes(
                                   r.Short.X1, r.Short.Y1, reportKind, channelMode));
                           }});
        columns.push_back({"_aNSTime2", [reportKind, channelMode](const AEggDPV& r) {
                               return FourDigits(AExcelManDPV::FaultMinutes(
                                   r.Short.X2, r.Short.Y2, reportKind, channelMode));
                           }});
    } else {
        columns.push_back({"_aNSTime1", [](const AEggDPV& r) { return FourDigits(r.Short.X1); }});
        columns.push_back({"_aNSTime2", [](const AEggDPV& r) { return FourDigits(r.Short.X2); }});
    }
    return columns;
}

}  // namespace

// The base constructor opens the two report events. OpenWorkbook takes its path from
// ExcelTemplatePath, so TemplateName does not choose the file that is opened.
AExcelManDPV::AExcelManDPV(const std::string& templateName, std::int32_t reportKind,
                           std::uint8_t channelMode)
    // Only the first worksheet has record rows.
    : AExcelManShared({"_aDateSh1"}),
      TemplateName(templateName),
      ReportKind(reportKind),
      ChannelMode(channelMode) {}

// The thread calls BatchColumns and WriteEnd as virtual functions, so it must be joined while the
// object is still an AExcelManDPV.
AExcelManDPV::~AExcelManDPV() {
    StopThread();
}

std::optional<std::int32_t> AExcelManDPV::NominalMinutes(std::int32_t reportKind) {
    static const std::array<std::int32_t, 6> minutes{2, 60, 1440, 120, 1440, 1};
    // The sign is tested before the cast to size_t, which would turn a negative kind into a huge
    // index.
    if (reportKind < 0 || reportKind >= static_cast<std::int32_t>(minutes.size()))
        return std::nullopt;
    return minutes[static_cast<std::size_t>(reportKind)];
}

// Example for kind 1 (60 minutes) and channel mode 2: x = 10 gives 2.23 fault minutes, y = 269
// gives 59.99, rounded to 60, so nothing is added and the result is 2. In channel mode 1, x = 20
// and y = 538 are halved first and give the same 2.
std::int32_t AExcelManDPV::FaultMinutes(std::uint16_t x, std::uint16_t y, std::int32_t reportKind,
                                        std::uint8_t channelMode) {
    // One count of either counter is 13.38 seconds. The fault minutes are kept in single
    // precision, as the device's own figures are.
    float faultMinutes = static_cast<float>(x * 6.69 * 2 / 60);
    const std::optional<std::int32_t> nominal = NominalMinutes(reportKind);
    if (channelMode == 1) {
        // Integer halving drops an odd count (539 becomes 269). It must come before timeMinutes is
        // worked out from y.
        y = static_cast<std::uint16_t>(y / 2);
        faultMinutes = faultMinutes * 0.5f;
    }
    const auto timeMinutes = static_cast<std::int32_t>(y * 6.69 * 2 / 60 + 0.5);
    // A period whose time counter is off by more than one count from its nominal length lost
    // that time to a fault (the counter stood still); it is added to the fault minutes. A kind
    // without a nominal length gets no correction.
    if (nominal && std::abs(timeMinutes - *nominal) > 13.38)
        faultMinutes = faultMinutes + static_cast<float>(*nominal - timeMinutes);
    const auto whole = static_cast<std::int32_t>(faultMinutes + 0.5);
    if (!nominal)
        return whole;
    // A result outside 0 to the nominal length is replaced by the nominal length, on the negative
    // side too: 67 minutes in an hourly period become 60.
    return whole >= 0 && whole <= *nominal ? whole : *nominal;
}

// The generation is not checked here: under generation 3 the columns would read the record's Long
// part instead of this data.
void AExcelManDPV::AddShortRecord(AShortDataDPV data, AClock position) {
    HandOver([&] { incoming_.emplace_back(data, position); });
}

void AExcelManDPV::AddLongRecord(ALongDataDPV data, AClock position) {
    HandOver([&] { incoming_.emplace_back(data, position); });
}

// The span goes in under one lock, so it is not split between two batches. Its last record ends up
// on the template row. An empty span still wakes the thread, which then reports itself idle again.
void AExcelManDPV::AddRecords(std::span<const AEggDPV> records) {
    HandOver([&] { incoming_.insert(incoming_.end(), records.begin(), records.end()); });
}

// Totals that the thread has not taken yet are replaced, so only the latest are written; once
// taken, a further call has the same cells written again.
void AExcelManDPV::SetTotals(const AAccumDPV& totals) {
    HandOver([&] {
        end_ = totals;
        endPending_ = true;
    });
}

void AExcelManDPV::Execute() {
    // The workbook is shown even after a failed open; without a workbook there is nothing to
    // show.
    WriteUntilTerminated();
    // WriteUntilTerminated returns only after the end request, so nothing is shown while records
    // may still arrive.
    SaveAndShow();
    ExcelApplication.reset();
}

std::vector<Column> AExcelManDPV::BatchColumns() const {
    return RecordColumns(DeviceGeneration, ReportKind, ChannelMode);
}

void AExcelManDPV::WriteEnd(const AAccumDPV& totals) {
    // With two channels, the ranges numbered 3 and 4 are not touched.
    const std::size_t channels = DeviceGeneration == 3 ? 4 : 2;
    for (std::size_t i = 0; i < channels; ++i) {
        const std::string k = std::to_string(i + 1);
        // NoData overrides the separate flags: when it is set, each figure written here shows the
        // no-data text.
        WriteTotal("_V" + k, totals.NoData || totals.VMissing[i], "000000.000", totals.V[i]);
        WriteTotal("_Tr" + k, totals.NoData || totals.TrMissing[i], "00000.0", totals.Tr[i]);
    }
}
