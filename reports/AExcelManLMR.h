#pragma once
// The heat meter's archive report thread: the device hands it every record as soon as it is read
// and, at the end, its identity block and totals; the thread writes the records as rows in
// batches (whatever has come since it last looked), then the totals and the report header,
// applies the queued values, saves the workbook when it has a save name and shows it. The thread
// works as the flowmeter's does (AExcelManShared).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/ADeviceHead.h"
#include "device/AEggLMR.h"
#include "reports/AExcelManShared.h"

// The end block: the totals, and the identity block as it stands when they come.
struct AReportEndLMR {
    AAccumLMR Totals;
    ADeviceHead Head;
};

class AExcelManLMR final : public AExcelManShared<AEggLMR, AReportEndLMR> {
public:
    // The creator has set ExcelTemplatePath from the same template file name just before. The
    // thread runs only after Resume().
    explicit AExcelManLMR(const std::string& templateName);
    ~AExcelManLMR() override;

    // The file name the workbook is saved under at the end; empty: not saved. Before Resume().
    void SetSaveName(const std::string& name);

    // --- hand-overs from the reading side; each copies what it is given ---
    void AddRecord(AEggDataLMR data, AClock position);
    void AddRecords(std::span<const AEggLMR> records);
    void SetTotals(const AAccumLMR& totals);
    void SetDeviceHead(const ADeviceHead& head);

    const std::string TemplateName;

    // The "_aTypeArc" text of an archive kind, with its trailing blank; empty for a kind that
    // has none.
    static std::string ArchiveKindText(std::int32_t kind);

protected:
    void Execute() override;

private:
    // Thread side.
    std::vector<Column> BatchColumns() const override;
    void WriteEnd(const AReportEndLMR& end) override;
    void WriteTotals(const AAccumLMR& totals);
    void WriteHeader(const ADeviceHead& head);
};
