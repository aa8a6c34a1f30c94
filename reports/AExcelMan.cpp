/*
 * Fills a workbook opened from a template and saves it, with a thread that runs a derived class's
 * Execute when Resume is called. OpenWorkbook must succeed first: without ExcelApplication, writes
 * change nothing. Values go into named ranges at once through the WriteRange methods, or wait in
 * PendingWrites until SaveAndShow applies them, saves and shows the result. Failed cell writes are
 * silent, while failures to open, insert rows or save reach the user in a message box. Boxes
 * raised on a report thread go through one shared helper thread; other callers show theirs
 * directly and wait.
 */
#include "reports/AExcelMan.h"

#include <deque>
#include <exception>
#include <filesystem>
#include <utility>

#include "platform/ProgramFolder.h"

// One path for the whole process: each AExcelDoc constructor overwrites it, and OpenWorkbook takes
// whatever it holds at that moment.
std::string ExcelTemplatePath;

namespace {

// The object whose thread body runs on this thread, if any.
thread_local const AExcelMan* currentThreadOwner = nullptr;

// Message boxes of report threads are shown one after another by a helper thread, so that a
// report thread goes on (and signals its events) while the box waits for the user.
class MessageBoxPoster {
public:
    // Run leaves only with an empty queue, so boxes still waiting are shown before the join
    // returns.
    ~MessageBoxPoster() {
        {
            // The flag changes under the mutex; otherwise Run could test it, miss the wake-up and
            // sleep for good.
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void Post(std::string text, std::string caption, unsigned flags) {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(Box{std::move(text), std::move(caption), flags});
        // The helper starts with the first box and stays joinable until the destructor, so there
        // is never a second one. It blocks on the mutex until this call returns.
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        wake_.notify_all();
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough: the box on screen has already been taken out of it, and
        // busy_ stands for that one.
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

private:
    struct Box {
        std::string text, caption;
        unsigned flags;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Box box = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // The lock is released while the box is open, or Post would hold up a report thread
            // until the user answers.
            lock.unlock();
            try {
                platform::MessageBox(box.text, box.caption, box.flags);
            } catch (...) {
                // A failing box must not end the helper; the report goes on without it.
            }
            lock.lock();
            busy_ = false;
            if (queue_.empty())
                idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Box> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

MessageBoxPoster& Poster() {
    static MessageBoxPoster poster;
    return poster;
}

// Only text is folded to lower case, so tail must be given in lower case.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char a = text[text.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != tail[i])
            return false;
    }
    return true;
}

// The file a named save writes. The workbook is an Office Open XML package; a report name made
// for the old binary format (".xls") gets the package's extension, so that no spreadsheet
// program complains that content and extension differ.
std::string WorkbookFileName(const std::string& name) {
    // For example, "report.xlsx" stays, "report.xls" becomes "report.xlsx" and "report.v2" becomes
    // "report.v2.xlsx".
    if (EndsWithNoCase(name, ".xlsx"))
        return name;
    if (EndsWithNoCase(name, ".xls"))
        return name + "x";
    return name + ".xlsx";
}

}  // namespace

AExcelMan::AExcelMan() = default;

// A derived class that overrides Execute has to call StopThread in its own destructor, as
// AExcelDoc does: by the time this one runs, the derived members are gone. The repeated call here
// then finds nothing to join.
AExcelMan::~AExcelMan() {
    StopThread();
    // Released only after the thread has ended, since Execute may be using the workbook.
    ExcelApplication.reset();
}

void AExcelMan::Resume() {
    // Assigning to a std::thread that is still joinable ends the program, so a second call must
    // stop here.
    if (resumed_)
        return;
    resumed_ = true;
    thread_ = std::thread([this] {
        // Set before Execute so that OnOwnThread answers true throughout the body and DoTerminate.
        currentThreadOwner = this;
        try {
            Execute();
        } catch (...) {
            // A thread body has no one to report to; what it wrote so far stays.
        }
        // Has its own try block so that DoTerminate also runs after Execute has thrown. Finished
        // still answers false during it.
        try {
            DoTerminate();
        } catch (...) {
        }
        finished_ = true;
        currentThreadOwner = nullptr;
    });
}

void AExcelMan::Terminate() {
    {
        // A thread that tests the flag while holding Lock cannot miss the notification that
        // follows.
        std::lock_guard<std::mutex> guard(Lock);
        terminated_ = true;
    }
    Wake.notify_all();
}

void AExcelMan::WaitFor() {
    // A thread cannot join itself, so a call from the report's own body returns at once, as it
    // does when no thread was started.
    if (thread_.joinable() && !OnOwnThread())
        thread_.join();
}

bool AExcelMan::Terminated() const {
    return terminated_;
}

bool AExcelMan::Finished() const {
    return finished_;
}

void AExcelMan::StopThread() {
    Terminate();
    WaitFor();
}

void AExcelMan::Execute() {}

void AExcelMan::DoTerminate() {}

bool AExcelMan::OnOwnThread() const {
    return currentThreadOwner == this;
}

void AExcelMan::OpenReportEvents() {
    MadeEvent = platform::NamedEvent::Open(NowExcelIsMadeEventName, true, false);
    IdleEvent = platform::NamedEvent::Open(ExcelManThreadIdleEventName, true, false);
    // A report starts not made and not idle, whatever an earlier report left behind.
    MadeEvent->Reset();
    IdleEvent->Reset();
}

void AExcelMan::ReportMessageBox(const std::string& text, const std::string& caption,
                                 unsigned flags) {
    if (OnOwnThread()) {
        Poster().Post(text, caption, flags);
    } else {
        platform::MessageBox(text, caption, flags);
    }
}

void AExcelMan::WaitPostedMessageBoxes() {
    Poster().WaitIdle();
}

bool AExcelMan::OpenWorkbook() {
    // The old workbook goes first: after a failed open, later writes find none instead of landing
    // in the previous report.
    ExcelApplication.reset();
    const std::string path = ExcelTemplatePath;
    try {
        if (path.empty())
            throw XlsxError("no template");
        ExcelApplication = std::make_unique<XlsxWorkbook>(platform::ResolveFileName(path));
    } catch (const XlsxTooLarge& error) {
        // Only this failure adds its own text to the box; the general handler below shows just the
        // path.
        ReportMessageBox(path + "\n" + error.what(), WorkbookOpenErrorCaption,
                         platform::MbIconError);
        return false;
    } catch (const std::exception&) {
        ReportMessageBox(path, WorkbookOpenErrorCaption, platform::MbIconError);
        return false;
    }
    HideExcel();
    return true;
}

void AExcelMan::HideExcel() {}

void AExcelMan::ProgressTick() {
    // The old value is compared: starting from 20, the twentieth call sees 1, posts a step of 20
    // and starts over. The countdown runs on without a window.
    if (ProgressCountdown-- == 1) {
        if (ProgressWindow != nullptr) {
            platform::PostMessage(ProgressWindow, WM_REPORTPROGRESS, 20, 0);
        }
        ProgressCountdown = 20;
    }
}

template <class Value>
void AExcelMan::WriteRange(const std::string& rangeName, std::int32_t rowOffset,
                           const Value& value) {
    // Counted before the checks, so progress follows attempted writes, including those that fail
    // or have no workbook.
    ProgressTick();
    if (!ExcelApplication)
        return;
    try {
        ExcelApplication->Range(rangeName).Offset(rowOffset).SetValue(value);
    } catch (const std::exception&) {
    }
}

void AExcelMan::WriteRangeOffset(const std::string& rangeName, std::int32_t rowOffset,
                                 const std::string& text) {
    WriteRange(rangeName, rowOffset, text);
}

void AExcelMan::WriteRangeFloat(const std::string& rangeName, double value) {
    WriteRange(rangeName, 0, value);
}

void AExcelMan::WriteRangeSingle(const std::string& rangeName, float value) {
    // Value is deduced as float, so SetValue receives the float itself; widened to double, 0.1f
    // would become 0.10000000149011612.
    WriteRange(rangeName, 0, value);
}

void AExcelMan::WriteRangeInt(const std::string& rangeName, std::int32_t value) {
    WriteRange(rangeName, 0, value);
}

void AExcelMan::WriteRangeText(const std::string& rangeName, const std::string& text) {
    WriteRange(rangeName, 0, text);
}

bool AExcelMan::InsertRows(std::int32_t count, std::int32_t sheet, const std::string& rangeName) {
    if (!ExcelApplication)
        return false;
    int row = 0;
    try {
        // InsertRowCopies takes a row but no sheet, so the sheet is selected beforehand.
        ExcelApplication->SelectSheet(sheet);
        row = ExcelApplication->Range(rangeName).Row();
    } catch (const std::exception&) {
        // A template without the name or the sheet has no rows to give; its writes there fail
        // silently, and so does this.
        return count <= 1;
    }
    // The template's own row serves the first record: five records need four copies, and one or
    // none needs no insertion.
    if (count <= 1)
        return true;
    std::string reason;
    try {
        ExcelApplication->InsertRowCopies(row, count - 1);
        return true;
    } catch (const XlsxRowsRefused& error) {
        reason = ": часть книги " + error.Part() + " не читается";
    } catch (const std::exception&) {
    }
    ReportMessageBox("Не удалось добавить строки на лист " + std::to_string(sheet) +
                         " книги по шаблону " + ExcelApplication->SourcePath() + reason +
                         ". Записи, для которых нет строк, на этот лист не внесены.",
                     ExcelErrorCaption, platform::MbIconError);
    return false;
}

std::int32_t AExcelMan::RangeSheet(const std::string& rangeName) {
    // 0 means no sheet, whether the workbook or the name is missing.
    if (!ExcelApplication)
        return 0;
    try {
        return ExcelApplication->Range(rangeName).Sheet();
    } catch (const std::exception&) {
        return 0;
    }
}

void AExcelMan::QueueText(const std::string& rangeName, const std::string& text) {
    ACellWrite entry;
    entry.Kind = ACellWrite::KindText;
    entry.RangeName = rangeName;
    entry.Text = text;
    PendingWrites.push_back(std::move(entry));
}

void AExcelMan::QueueInt(const std::string& rangeName, std::int32_t value) {
    ACellWrite entry;
    entry.Kind = ACellWrite::KindInt;
    entry.RangeName = rangeName;
    entry.IntValue = value;
    PendingWrites.push_back(std::move(entry));
}

void AExcelMan::QueueFloat(const std::string& rangeName, double value) {
    ACellWrite entry;
    entry.Kind = ACellWrite::KindFloat;
    entry.RangeName = rangeName;
    entry.FloatValue = value;
    PendingWrites.push_back(std::move(entry));
}

void AExcelMan::QueueSingle(const std::string& rangeName, float value) {
    QueueFloat(rangeName, value);
    // Marks the entry just queued. Widening a float to double is exact, so the cast back in
    // ApplyCellWrite restores the same value.
    PendingWrites.back().Single = true;
}

void AExcelMan::ApplyCellWrite(const ACellWrite& entry) {
    switch (entry.Kind) {
        case ACellWrite::KindText:
            WriteRangeText(entry.RangeName, entry.Text);
            break;
        case ACellWrite::KindInt:
            WriteRangeInt(entry.RangeName, entry.IntValue);
            break;
        case ACellWrite::KindFloat:
            if (entry.Single) {
                WriteRangeSingle(entry.RangeName, static_cast<float>(entry.FloatValue));
            } else {
                WriteRangeFloat(entry.RangeName, entry.FloatValue);
            }
            break;
        default:
            break;
    }
}

void AExcelMan::ApplyPendingWrites() {
    while (!PendingWrites.empty()) {
        // Entries are taken from the end, so the last queued is written first. If a range is
        // queued with 1 and then 2, the cell ends up holding 1.
        ACellWrite entry = std::move(PendingWrites.back());
        PendingWrites.pop_back();
        ApplyCellWrite(entry);
    }
}

void AExcelMan::SaveAndShow() {
    // Comes before the save so that queued values are in the file. The queue is emptied even when
    // there is no workbook.
    ApplyPendingWrites();
    if (!ExcelApplication)
        return;
    std::string failedName;
    if (!SaveName.empty()) {
        const std::string name = WorkbookFileName(SaveName);
        try {
            ExcelApplication->SaveAs(name);
        } catch (const std::exception&) {
            // A failed save is only noted here; Show is still tried, so the report may yet reach
            // another file.
            failedName = name;
        }
    }
    std::string shown;
    bool showFailed = false;
    try {
        shown = ExcelApplication->Show();
    } catch (const std::exception&) {
        showFailed = true;
    }
    // The user is told whenever the report did not reach the file it should have.
    std::string text;
    if (!failedName.empty())
        text = "Не удалось сохранить отчет в файл " + failedName;
    // The file from Show is named only when the requested save failed; an ordinary success stays
    // silent.
    if (!failedName.empty() && !shown.empty())
        text += "\nОтчет сохранен в файл " + shown;
    if (showFailed) {
        if (!text.empty())
            text += "\n";
        text += "Не удалось сохранить отчет в папке " +
                std::filesystem::path(ExcelApplication->SourcePath()).parent_path().string();
    }
    if (!text.empty())
        ReportMessageBox(text, ExcelErrorCaption, platform::MbIconError);
}
