#pragma once
// The heat meter's archive report thread: the device hands it every record as soon as it is read
// and, at the end, its identity block and totals; the thread writes the records as rows in
// batches (whatever has come since it last looked), then the totals and the report header,
// applies the queued values, saves the workbook when it has a save name and shows it.
//
// Every hand-over only copies under the thread's lock, so the reading side never waits for the
// workbook. "ExcelManThreadIdle" is set while nothing handed over is left unwritten;
// "NowExcelIsMade" once the template has been opened or has failed to open.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/ADeviceHead.h"
#include "device/AEggLMR.h"
#include "reports/AExcelMan.h"

class AExcelManLMR final : public AExcelMan {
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
    void WriteRows();
    void WriteTotals(const AAccumLMR& totals);
    void WriteHeader(const ADeviceHead& head);
    // After a hand-over, with Lock held: the thread has work again (unless the workbook never
    // opened, when the idle event stays set for good).
    void NoteHandOverLocked();

    std::vector<AEggLMR> working_;  // the batch being written; thread only
    std::int32_t batchRowCount_ = 0;
    bool rowsInserted_ = false;  // thread only

    // Guarded by Lock.
    std::vector<AEggLMR> incoming_;
    AAccumLMR totals_;
    ADeviceHead head_;
    bool totalsPending_ = false;
    bool openFailed_ = false;
};
