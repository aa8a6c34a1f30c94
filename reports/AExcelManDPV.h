#pragma once
// The flowmeter's archive report thread: the twin of the heat meter's (AExcelManLMR) with the
// flowmeter's columns and totals and no report header. Which columns a batch gets depends on
// DeviceGeneration when the batch is written; generation 0 turns its fault counters into fault
// minutes with the report kind and channel mode given to the constructor. The workbook is never
// saved under a name of its own; it is shown at the end.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/AEggDPV.h"
#include "reports/AExcelManShared.h"

class AExcelManDPV final : public AExcelManShared<AEggDPV, AAccumDPV> {
public:
    // reportKind: 0 two-minute, 1 hourly, 2 daily, 3 monthly for the main report; the archive
    // kind + 3 for a generation-0 period report. channelMode: 1 or 2, as the device found it.
    // The creator has set ExcelTemplatePath from the same template file name just before. The
    // thread runs only after Resume().
    AExcelManDPV(const std::string& templateName, std::int32_t reportKind,
                 std::uint8_t channelMode);
    ~AExcelManDPV() override;

    // --- hand-overs from the reading side; each copies what it is given ---
    void AddShortRecord(AShortDataDPV data, AClock position);  // generations 0 to 2
    void AddLongRecord(ALongDataDPV data, AClock position);    // generation 3
    void AddRecords(std::span<const AEggDPV> records);
    void SetTotals(const AAccumDPV& totals);

    const std::string TemplateName;
    const std::int32_t ReportKind;
    const std::uint8_t ChannelMode;

    // The nominal minutes of one period of a report kind; none for a kind outside the table.
    static std::optional<std::int32_t> NominalMinutes(std::int32_t reportKind);
    // A generation-0 fault column: the counters x (fault) and y (time) of one channel turned into
    // whole fault minutes of one period of the report kind.
    static std::int32_t FaultMinutes(std::uint16_t x, std::uint16_t y, std::int32_t reportKind,
                                     std::uint8_t channelMode);

protected:
    void Execute() override;

private:
    // Thread side.
    std::vector<Column> BatchColumns() const override;
    void WriteEnd(const AAccumDPV& totals) override;
};
