#pragma once
// A report workbook filled from a template through the spreadsheet layer (XlsxWorkbook), with
// the thread that does it. AExcelManLMR and AExcelManDPV run an archive report in their own
// thread; AExcelDoc drives the same operations from the thread that creates it.
//
// Life of a report thread: construct (the thread does not run yet), set ProgressWindow and
// SaveName, Resume(); at the end Terminate(), WaitFor(), delete. Every class that overrides
// Execute() must call StopThread() first thing in its destructor, so that its own members
// outlive its thread body.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/AReportSink.h"
#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "reports/ACellWrite.h"
#include "reports/XlsxWorkbook.h"

// Posted to a report's progress window: wParam steps to add, lParam 0 or the new maximum.
constexpr unsigned WM_REPORTPROGRESS = platform::WM_USER + 400;

// Full path of the template the next OpenWorkbook opens: the current directory, "/" and a
// template file name. Written only by the window thread, before it makes the workbook object.
extern std::string ExcelTemplatePath;

// The thread's two system-wide events.
inline constexpr const char* NowExcelIsMadeEventName = "NowExcelIsMade";
inline constexpr const char* ExcelManThreadIdleEventName = "ExcelManThreadIdle";

// Texts of the message boxes.
inline constexpr const char* ExcelErrorCaption = "Ошибка";
inline constexpr const char* WorkbookOpenErrorCaption = "Ошибка открытия книги Microsoft Excel!";

class AExcelMan : public AReportSink {
public:
    // The thread is made suspended: it runs only after Resume().
    AExcelMan();
    // Stops and joins a thread still running (see the note above), then drops the workbook.
    ~AExcelMan() override;
    AExcelMan(const AExcelMan&) = delete;
    AExcelMan& operator=(const AExcelMan&) = delete;

    // --- members the creator sets before Resume() and the thread only reads afterwards ---
    platform::MessageTarget* ProgressWindow = nullptr;
    std::string SaveName;  // empty: the workbook is not saved under a name of its own

    // --- the workbook; null until OpenWorkbook succeeds ---
    std::unique_ptr<XlsxWorkbook> ExcelApplication;
    // Write operations left until the next progress message; used only by the writing thread.
    std::int32_t ProgressCountdown = 20;
    // Values waiting to be written, in queueing order. The window thread appends only before it
    // asks the thread to end; the thread applies them only after it has seen that request.
    std::vector<ACellWrite> PendingWrites;

    // --- the thread ---
    void Resume();     // lets the suspended thread run; further calls do nothing
    void Terminate();  // the end request: sets Terminated() and wakes a waiting thread body
    void WaitFor();    // waits until the thread body has returned (at once when never resumed)
    bool Terminated() const;
    bool Finished() const;  // the thread body has returned

    // --- workbook operations ---
    // Opens ExcelTemplatePath; false after a message box with the path as its text.
    bool OpenWorkbook();
    void HideExcel();  // the workbook is not on screen until SaveAndShow; nothing to do

    // Each write is one progress step (counted also when the write fails) and then a write to
    // the named range; a failing write changes nothing and reports nothing.
    virtual void WriteRangeOffset(const std::string& rangeName, std::int32_t rowOffset,
                                  const std::string& text);
    virtual void WriteRangeFloat(const std::string& rangeName, double value);
    // A value the device keeps as a float: the shortest decimal that reads back as that float.
    void WriteRangeSingle(const std::string& rangeName, float value);
    virtual void WriteRangeInt(const std::string& rangeName, std::int32_t value);
    virtual void WriteRangeText(const std::string& rangeName, const std::string& text);

    // Selects worksheet `sheet` (from 1) and leaves `count` rows like the named range's row,
    // that row first (count - 1 copies below it). True when the rows stand (a count of 1 or
    // less needs none); false when they do not, so that nothing is written `count` rows deep
    // over what stands there. Rows that the workbook refuses are reported to the user; a
    // template without the name or the sheet fails silently.
    bool InsertRows(std::int32_t count, std::int32_t sheet, const std::string& rangeName);
    // The worksheet (from 1) of a named range; 0 for a name the workbook lacks.
    std::int32_t RangeSheet(const std::string& rangeName);

    // The report sink: append one entry; nothing is written or counted yet.
    void QueueText(const std::string& rangeName, const std::string& text) override;
    void QueueInt(const std::string& rangeName, std::int32_t value) override;
    void QueueFloat(const std::string& rangeName, double value) override;
    void QueueSingle(const std::string& rangeName, float value) override;

    void ApplyCellWrite(const ACellWrite& entry);
    // Writes and removes every pending entry, the last queued first, so that of two entries for
    // one range the one queued first stays.
    void ApplyPendingWrites();
    // Applies the pending writes, saves under SaveName when it is set, and shows the workbook.
    // A failed named save still shows the workbook, from a fresh name, and says so.
    void SaveAndShow();

    // Waits until every message box that a report thread posted has been shown (tests, and the
    // program's end).
    static void WaitPostedMessageBoxes();

protected:
    // The thread body; does nothing here. Classes that are instantiated override it.
    virtual void Execute();
    // Runs in the thread after Execute() returns; does nothing here.
    virtual void DoTerminate();

    // Terminate() and WaitFor(); what every final class's destructor calls first.
    void StopThread();

    // Shows a message box: from the window thread as usual, from this object's own thread posted
    // to a helper so that a report thread never waits for the user.
    void ReportMessageBox(const std::string& text, const std::string& caption, unsigned flags);

    // Guards the hand-over lists of the report threads and the end request. Hand-overs append
    // under it and then Wake.notify_one(); the thread body waits with WaitForWork.
    std::mutex Lock;
    std::condition_variable Wake;

    // Under `lock` (holding Lock): waits until hasWork() is true or the end has been requested.
    template <class Predicate>
    void WaitForWork(std::unique_lock<std::mutex>& lock, Predicate hasWork) {
        Wake.wait(lock, [&] { return terminated_.load() || hasWork(); });
    }
    bool TerminatedLocked() const { return terminated_; }  // with Lock held

    // The report threads' two events, opened by the report classes' constructors through
    // OpenReportEvents(); null for a workbook without a report thread.
    std::shared_ptr<platform::NamedEvent> MadeEvent;  // "NowExcelIsMade"
    std::shared_ptr<platform::NamedEvent> IdleEvent;  // "ExcelManThreadIdle"
    void OpenReportEvents();

    // One write operation counted for progress; a write that is skipped counts too.
    void ProgressTick();

private:
    // Counts the write and writes the value to the cell that many rows below the named range.
    template <class Value>
    void WriteRange(const std::string& rangeName, std::int32_t rowOffset, const Value& value);
    bool OnOwnThread() const;

    std::thread thread_;
    bool resumed_ = false;
    // Set under Lock, so that a waiting thread body cannot miss it; atomic, so that Terminated()
    // may read it anywhere.
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
};
