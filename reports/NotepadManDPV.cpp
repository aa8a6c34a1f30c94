/*
 * Turns flowmeter records into one fixed-column text table per archive read. SaveDpvTextReport
 * picks the layout by the global DeviceGeneration, and both layouts write a header, a rule and one
 * line per record, then commit. Only the two-channel layout derives its fault minutes, through
 * FaultMinutes and the interval table; the four-channel one prints them as the record holds them.
 */
#include "reports/NotepadManDPV.h"

#include <cmath>
#include <cstdint>

#include "link/ANet.h"
#include "platform/NumberText.h"
#include "reports/ATextReportFile.h"

namespace {

// Fifteen characters, the width of a volume column ("0000.000" plus the unit and its spaces) and
// of a pressure column, so the columns behind a missing value stay in line.
const std::string kNoVolume = "Нет данных     ";
const std::string kNoFault = "Нет дан ";

// The fault minutes of one channel from its fault counter x and its second counter y. The second
// counter runs at 6.69 s per count; when the time it covers is off the interval's length by more
// than two counts, the difference is the time the channel missed and is added to the fault time.
int FaultMinutes(std::uint16_t x, std::uint16_t y, int intervalIndex) {
    float faults = static_cast<float>(x * 0.1 * 2);
    int minutes = 0;
    // An index outside the table does not stop the report: the fault time is then printed without
    // the correction.
    if (TextReportMinutes(intervalIndex, minutes)) {
        const int covered = static_cast<int>(y * 6.69 * 2 / 60 + 0.5);
        if (std::abs(covered - minutes) > 13.38)
            faults = faults + (minutes - covered);
    }
    // Adding 0.4 before the cut rounds up only from about 0.6: x = 2 gives 0.4 minutes and prints
    // 0, x = 4 gives 0.8 and prints 1.
    return static_cast<int>(faults + 0.4);
}

}  // namespace

bool TextReportMinutes(int intervalIndex, int& minutes) {
    static constexpr int kMinutes[] = {2, 60, 1440, 120, 1440, 1};
    // The check on both ends keeps the table access in range; on false the caller's minutes are
    // left untouched.
    if (intervalIndex < 0 || intervalIndex >= static_cast<int>(std::size(kMinutes)))
        return false;
    minutes = kMinutes[intervalIndex];
    return true;
}

void SaveDpvTextReport(std::span<const AEggDPV> records, const std::string& baseName,
                       int intervalIndex, const std::string& folder) {
    if (DeviceGeneration == 3)
        SaveDpvTextReport4(records, baseName, intervalIndex, folder);
    else
        SaveDpvTextReport2(records, baseName, intervalIndex, folder);
}

void SaveDpvTextReport2(std::span<const AEggDPV> records, const std::string& baseName,
                        int intervalIndex, const std::string& folder) {
    ATextReportFile file(folder, baseName + "_Flows.txt");
    file.Write("Дата     Время   Объем  V1      Объем V2        Отказ 1  Отказ 2\r\n");
    file.Write(std::string(82, '-') + "\r\n");
    for (const AEggDPV& record : records) {
        const AShortDataDPV& d = record.Short;
        std::string line = TextReportPrefix(record.Position) + ">  ";
        if (record.NoData) {
            line += kNoVolume + kNoVolume + kNoFault + kNoFault;
        } else {
            line += platform::FormatFloat("0000.000", d.G1) + " м3    ";
            line += platform::FormatFloat("0000.000", d.G2) + " м3    ";
            // The precision in "%4.4d" pads with zeros, so 17 minutes appear as 0017.
            line += platform::FormatC("%4.4d", FaultMinutes(d.X1, d.Y1, intervalIndex)) + " м   ";
            line += platform::FormatC("%4.4d", FaultMinutes(d.X2, d.Y2, intervalIndex)) + " м   ";
        }
        file.Write(line + "\r\n");
    }
    CommitTextReports({&file});
}

void SaveDpvTextReport4(std::span<const AEggDPV> records, const std::string& baseName,
                        int /*intervalIndex*/, const std::string& folder) {
    ATextReportFile file(folder, baseName + "_Flows.txt");
    file.Write(
        "Дата     Время   Объем  V1      Объем V2        Объем  V3      Объем  V4      "
        "Отказ 1  Отказ 2  Отказ 3  Отказ 4"
        "Давление P1    Давление P2    Давление P3    Давление P4\r\n");
    file.Write(std::string(167, '-') + "\r\n");
    for (const AEggDPV& record : records) {
        const ALongDataDPV& d = record.Long;
        std::string line = TextReportPrefix(record.Position) + ">  ";
        if (record.NoData) {
            // The placeholders follow the header's order, four volumes, four faults, four
            // pressures; the pressures borrow the volume placeholder because their columns are
            // equally wide.
            for (int i = 0; i < 4; ++i)
                line += kNoVolume;
            for (int i = 0; i < 4; ++i)
                line += kNoFault;
            for (int i = 0; i < 4; ++i)
                line += kNoVolume;
        } else {
            for (int i = 0; i < 4; ++i)
                line += platform::FormatC("%8.4f м3    ",
                                          static_cast<double>(d.*ALongDataDPV::Flows[i]));
            for (auto ns : ALongDataDPV::FaultTimes)
                line += platform::FormatC("%4d м   ", d.*ns);
            // The pressure sensors of this generation span a fixed 1.6 MPa over 65536 counts.
            for (auto p : ALongDataDPV::Pressures)
                line += platform::FormatC("%8.4f МПа   ", d.*p / 65536.0 * 1.6);
        }
        file.Write(line + "\r\n");
    }
    // Nothing replaces the earlier report before this point, and a failure leaves here as
    // EFCreateError.
    CommitTextReports({&file});
}
