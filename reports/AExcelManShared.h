#pragma once
// What the archive report threads of both families (AExcelManLMR, AExcelManDPV) do alike: the
// hand-overs from the reading side, the thread body that writes whatever has come in batches and
// then the end block (the totals and whatever goes with them), and the record rows of a batch.
// A family gives its columns, the worksheets that carry record rows, and how it writes its end
// block.
//
// Every hand-over only copies under the thread's lock, so the reading side never waits for the
// workbook. "ExcelManThreadIdle" is set while nothing handed over is left unwritten;
// "NowExcelIsMade" once the template has been opened or has failed to open.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/NumberText.h"
#include "reports/AExcelMan.h"

// What a record column or a total shows when the device holds no data for it.
inline const std::string ReportNoDataText = "Нет данных";

inline std::string ReportPattern(const char* pattern, long double value) {
    return platform::FormatFloat(pattern, value);
}

// One column of the record rows: its named range and the text a record puts there. Date columns
// are written for a record without data too; every other column then shows ReportNoDataText.
template <class Record>
struct AReportColumn {
    std::string range;
    std::function<std::string(const Record&)> text;
    bool date = false;
};

template <class Record, class End>
class AExcelManShared : public AExcelMan {
protected:
    using Column = AReportColumn<Record>;

    // rowRanges: for worksheets 1, 2 ... in turn, the named range of the row that the record
    // rows start on. Opens the two report events.
    explicit AExcelManShared(std::vector<std::string> rowRanges)
        : rowRanges_(std::move(rowRanges)) {
        OpenReportEvents();
    }

    // The columns of the batch about to be written; asked once a batch, after its rows are in.
    virtual std::vector<Column> BatchColumns() const = 0;
    // Writes the end block taken from the hand-overs.
    virtual void WriteEnd(const End& end) = 0;

    // A hand-over: `build` copies what is handed over into the members guarded by Lock. Once the
    // workbook has failed to open nothing is written; what arrives is let go.
    template <class Build>
    void HandOver(Build build) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (openFailed_)
                return;
            build();
            // The thread has work again. Even a hand-over that leaves nothing to write yet (an
            // identity block waits for the totals) wakes it, so that it looks and says it is
            // idle again.
            handedOver_ = true;
            IdleEvent->Reset();
        }
        Wake.notify_all();
    }

    // One figure of the totals in its pattern, or ReportNoDataText when it was not read.
    void WriteTotal(const std::string& range, bool noData, const char* pattern, double value) {
        WriteRangeText(range, noData ? ReportNoDataText : ReportPattern(pattern, value));
    }

    // The thread body up to the end request: opens the workbook, writes batch after batch and
    // the end block whenever one is pending, and at the end applies the queued values, after
    // every row and end-block cell, so that a value queued for a range the thread also wrote is
    // the one that stays. Returns whether the workbook opened.
    bool WriteUntilTerminated() {
        // The workbook layer needs no per-thread initialisation; everything of this workbook is
        // done from this thread all the same.
        const bool opened = OpenWorkbook();
        MadeEvent->Set();

        if (!opened) {
            std::unique_lock<std::mutex> lock(Lock);
            openFailed_ = true;
            incoming_.clear();
            endPending_ = false;
            // Nothing will ever be written, so the thread stays idle for good.
            IdleEvent->Set();
            WaitForWork(lock, [] { return false; });
        } else {
            for (;;) {
                std::optional<End> end;
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    handedOver_ = false;
                    if (!incoming_.empty()) {
                        IdleEvent->Reset();
                        working_ = std::move(incoming_);
                        incoming_.clear();
                    }
                    // Taken and cleared together, so an end block handed over while this batch
                    // is being written is pending again and written on the next pass.
                    if (endPending_) {
                        end = end_;
                        endPending_ = false;
                    }
                }
                if (!working_.empty()) {
                    WriteRows();
                    working_.clear();
                }
                if (end)
                    WriteEnd(*end);
                std::unique_lock<std::mutex> lock(Lock);
                const auto hasWork = [this] { return handedOver_; };
                if (hasWork())
                    continue;
                IdleEvent->Set();
                if (TerminatedLocked())
                    break;
                WaitForWork(lock, hasWork);
            }
        }
        ApplyPendingWrites();
        return opened;
    }

    // Guarded by Lock.
    std::vector<Record> incoming_;
    End end_;
    bool endPending_ = false;

private:
    // Something has been handed over since the thread last took its work; guarded by Lock.
    bool handedOver_ = false;

    void WriteRows() {
        const std::int32_t n = static_cast<std::int32_t>(working_.size());
        batchRowCount_ = n;
        // The template row is filled by the first batch; every later batch first pushes the
        // rows written so far down by its own size.
        const std::int32_t extra = rowsInserted_ ? 1 : 0;
        // A worksheet whose rows could not be made once gets no more records: they would be
        // written over the template row and the records and cells below it.
        blocked_.resize(rowRanges_.size(), false);
        for (std::size_t sheet = 0; sheet < rowRanges_.size(); ++sheet) {
            if (!blocked_[sheet] &&
                !InsertRows(n + extra, static_cast<std::int32_t>(sheet + 1), rowRanges_[sheet])) {
                blocked_[sheet] = true;
            }
        }
        rowsInserted_ = true;

        // The last record handed over lands on the template row, so the sheet runs in the
        // reverse of the hand-over order.
        const bool anyBlocked = std::find(blocked_.begin(), blocked_.end(), true) != blocked_.end();
        for (const Column& column : BatchColumns()) {
            if (anyBlocked && ColumnBlocked(column)) {
                for (std::int32_t i = 0; i < n; ++i)
                    ProgressTick();
                continue;
            }
            try {
                for (std::int32_t i = 0; i < n; ++i) {
                    const Record& record = working_[static_cast<std::size_t>(n - 1 - i)];
                    WriteRangeOffset(
                        column.range, i,
                        record.NoData && !column.date ? ReportNoDataText : column.text(record));
                }
            } catch (const std::exception&) {
                // This column is left as far as it got; the next one is still written.
            }
        }
    }

    const std::vector<std::string> rowRanges_;
    // The column's worksheet got no rows: its records are not written.
    bool ColumnBlocked(const Column& column) {
        const std::size_t sheet = static_cast<std::size_t>(RangeSheet(column.range));
        return sheet >= 1 && sheet <= blocked_.size() && blocked_[sheet - 1];
    }

    std::vector<Record> working_;  // the batch being written; thread only
    std::int32_t batchRowCount_ = 0;
    bool rowsInserted_ = false;  // thread only
    std::vector<bool> blocked_;  // by worksheet: its rows could not be made; thread only
    bool openFailed_ = false;    // guarded by Lock
};
