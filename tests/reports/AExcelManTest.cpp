// AExcelMan and AExcelDoc over real workbooks: progress, the queue, rows, the failure paths,
// saving and showing, and the thread's start, wake-up and end.

#include "reports/AExcelMan.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "XlsxTestSupport.h"
#include "platform/NumberText.h"
#include "reports/AExcelDoc.h"

using xlsxtest::Dump;
using xlsxtest::Read;
using xlsxtest::TempDir;

namespace {

// The defaulted comparison covers all three fields, so a test can compare a whole list of messages
// with EXPECT_EQ.
struct Posted {
    unsigned message;
    std::intptr_t wParam, lParam;
    bool operator==(const Posted&) const = default;
};

// Messages can arrive from a report thread while the test looks at the list, so both methods take
// the mutex.
class RecordingWindow : public platform::MessageTarget {
public:
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.push_back({message, wParam, lParam});
    }
    // Returns a copy made under the lock; a reference would let the caller read the list while
    // another thread appends to it.
    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::vector<Posted> posted_;
};

struct Box {
    std::string text, caption;
    unsigned flags;
};

// A workbook object that only opens and writes, from the test's thread.
class Workbook : public AExcelMan {};

// Records the order of the write operations it is asked for.
class RecordingWorkbook : public AExcelMan {
public:
    // Each override notes its call before passing it on, so the list keeps the order of the
    // writes, including those whose range name does not exist in the workbook.
    std::vector<std::string> calls;
    void WriteRangeText(const std::string& name, const std::string& text) override {
        calls.push_back("text " + name + "=" + text);
        AExcelMan::WriteRangeText(name, text);
    }
    void WriteRangeInt(const std::string& name, std::int32_t value) override {
        calls.push_back("int " + name + "=" + std::to_string(value));
        AExcelMan::WriteRangeInt(name, value);
    }
    void WriteRangeFloat(const std::string& name, double value) override {
        calls.push_back("float " + name + "=" + platform::FloatToStr(value));
        AExcelMan::WriteRangeFloat(name, value);
    }
};

// A report thread in miniature, built the way the archive reports are: it opens the workbook,
// signals "made", writes what is handed over in batches, signals "idle" when nothing is left,
// and at the end request applies the queue and shows the workbook.
class MiniReport final : public AExcelMan {
public:
    // The events exist as soon as the object does, before the thread runs, so a test can open them
    // by name and wait without racing the start.
    MiniReport() { OpenReportEvents(); }
    // The thread has to end here, while the members below still exist: Execute uses the incoming
    // list and the counters, which are destroyed right after this body.
    ~MiniReport() override { StopThread(); }

    // The value is appended and the idle event reset under one lock. If the reset came after the
    // unlock, the thread could write the value and signal idle in between, and the late reset
    // would then leave a finished report looking busy.
    void Add(int value) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            incoming_.push_back(value);
            // After a failed open the thread no longer takes values and would not set the idle
            // event again, so a reset here would leave a waiting caller stuck.
            if (!failed_)
                IdleEvent->Reset();
        }
        Wake.notify_one();
    }
    int written() const { return written_; }
    std::vector<int> batches;

protected:
    // Takes the incoming values in batches and holds Lock only to fetch them and to decide whether
    // to sleep or end, not while writing. The end request is looked at only when a fetch comes
    // back empty, so values handed over before it are still written.
    void Execute() override {
        const bool opened = OpenWorkbook();
        // Set whether or not the open succeeded: whoever waits for this event must wake up in both
        // cases.
        MadeEvent->Set();
        std::unique_lock<std::mutex> lock(Lock);
        if (!opened) {
            failed_ = true;
            IdleEvent->Set();
            // The condition is never true, so new values do not bring this thread back to work; it
            // stays here until the end is requested.
            WaitForWork(lock, [] { return false; });
            lock.unlock();
            // There is no workbook to write to, but the queued values are still taken off the
            // list.
            ApplyPendingWrites();
            return;
        }
        for (;;) {
            std::vector<int> batch;
            // Swapping empties the shared list in one step and keeps the hand-over order. Add can
            // fill the list again while this batch is being written.
            batch.swap(incoming_);
            if (batch.empty()) {
                IdleEvent->Set();
                if (TerminatedLocked())
                    break;
                // The condition looks at the list under Lock, so a value added just before the
                // wait is noticed even if its notification came too early.
                WaitForWork(lock, [&] { return !incoming_.empty(); });
                continue;
            }
            // Writing is slow next to appending, so the lock is released for it and Add does not
            // have to wait for the workbook.
            lock.unlock();
            batches.push_back(static_cast<int>(batch.size()));
            for (int value : batch) {
                // Every value goes to the same cell, so the workbook ends up with the last one
                // handed over, while each write still counts towards progress.
                WriteRangeInt("Tmpl", value);
                ++written_;
            }
            lock.lock();
        }
        lock.unlock();
        // Reached only after the list was found empty with the end requested. Queued values are
        // applied in this call, after all the batches.
        SaveAndShow();
    }

private:
    std::vector<int> incoming_;  // guarded by Lock
    bool failed_ = false;
    // Changed by the thread without Lock, so read it only after WaitFor has returned.
    int written_ = 0;
};

// Gives each test its own template file and replaces the message box and the showing of the
// workbook with recorders, so nothing waits for a user.
class AExcelManTest : public ::testing::Test {
protected:
    void SetUp() override {
        rows_ = dir_ / "rows.xlsx";
        xlsxtest::MakeFixture("rows", rows_);
        ExcelTemplatePath = rows_;
        // The hook answers OK at once. It may be called from a thread other than the test's, hence
        // the lock. The hook it replaces is kept so that TearDown can put it back.
        previousBox_ = platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string& caption, unsigned flags) {
                std::lock_guard<std::mutex> guard(mutex_);
                boxes_.push_back({text, caption, flags});
                return static_cast<int>(platform::IdOk);
            });
        previousShow_ = SetShowWorkbookHook([this](const std::string& path) {
            std::lock_guard<std::mutex> guard(mutex_);
            shown_.push_back(path);
        });
    }
    // The order matters: boxes still pending call the hook, which uses this fixture, so they are
    // waited for before the hooks are put back and the fixture goes away.
    void TearDown() override {
        AExcelMan::WaitPostedMessageBoxes();
        platform::SetMessageBoxHook(previousBox_);
        SetShowWorkbookHook(previousShow_);
        ExcelTemplatePath.clear();
    }
    std::vector<Box> boxes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return boxes_;
    }
    std::vector<std::string> shown() {
        std::lock_guard<std::mutex> guard(mutex_);
        return shown_;
    }

    TempDir dir_;
    std::string rows_;
    // Guards the two lists below, which the hooks fill and the tests read through the copying
    // accessors.
    std::mutex mutex_;
    std::vector<Box> boxes_;
    std::vector<std::string> shown_;
    platform::MessageBoxHook previousBox_;
    ShowWorkbookHook previousShow_;
};

// The message expected after each full twenty writes; its first parameter is that same twenty.
const Posted kProgress{WM_REPORTPROGRESS, 20, 0};

}  // namespace

// The expected count is the number of writes divided by twenty, rounded down: 39 writes give 1
// message and 61 give 3. Writes without an open workbook count as well.
TEST_F(AExcelManTest, OneProgressMessagePerTwentyWritesWhetherOrNotTheyReachTheWorkbook) {
    EXPECT_EQ(1424u, WM_REPORTPROGRESS);
    struct Case {
        bool open;
        int writes;
        std::size_t messages;
    };
    for (const Case& c : {Case{true, 19, 0}, Case{true, 20, 1}, Case{false, 20, 1},
                          Case{false, 39, 1}, Case{true, 40, 2}, Case{true, 61, 3}}) {
        RecordingWindow window;
        Workbook book;
        book.ProgressWindow = &window;
        if (c.open) {
            ASSERT_TRUE(book.OpenWorkbook());
        }
        for (int i = 0; i < c.writes; ++i) {
            // Goes through the four write methods in turn, so they have to share one counter; the
            // second one also aims at a name the workbook does not have.
            switch (i % 4) {
                case 0:
                    book.WriteRangeText("Tmpl", "1");
                    break;
                case 1:
                    book.WriteRangeInt("NoSuchName", i);
                    break;
                case 2:
                    book.WriteRangeFloat("Tmpl", 0.5);
                    break;
                default:
                    book.WriteRangeOffset("Tmpl", 1, "x");
            }
            if (i == 19) {
                // The message follows the twentieth write, not an earlier one.
                EXPECT_EQ(1u, window.posted().size());
            }
        }
        EXPECT_EQ(std::vector<Posted>(c.messages, kProgress), window.posted())
            << c.open << " " << c.writes;
    }
    EXPECT_TRUE(boxes().empty());
}

// The queue is applied from its end. Tmpl is queued as 1 and then 2, so 2 is written first and 1
// over it, and 1 is what the saved file holds.
TEST_F(AExcelManTest, TheQueueIsWrittenLastQueuedFirstAndTheFirstValueStays) {
    RecordingWindow window;
    RecordingWorkbook book;
    book.ProgressWindow = &window;
    ASSERT_TRUE(book.OpenWorkbook());
    const std::string product = "LMR-1 heat meter, firmware 4.17 build 2026-01-01 (service)";
    book.QueueInt("Tmpl", 1);
    book.QueueInt("Tmpl", 2);
    book.QueueText("MiXed", product);
    book.QueueFloat("Above", 2.5);
    book.QueueText("Quoted", std::string());
    EXPECT_TRUE(book.calls.empty());  // queueing writes and counts nothing
    // Fifteen direct writes bring the counter just short of a message; the five queued values then
    // make it twenty.
    for (int i = 0; i < 15; ++i)
        book.WriteRangeText("NoSuchName", "");
    EXPECT_TRUE(window.posted().empty());
    // Drops the fifteen direct writes, so the comparison below sees only what the queue wrote.
    book.calls.clear();

    book.ApplyPendingWrites();
    EXPECT_EQ((std::vector<std::string>{"text Quoted=", "float Above=" + platform::FloatToStr(2.5),
                                        "text MiXed=" + product, "int Tmpl=2", "int Tmpl=1"}),
              book.calls);
    EXPECT_TRUE(book.PendingWrites.empty());
    EXPECT_EQ(std::vector<Posted>{kProgress}, window.posted());  // the twentieth write

    book.SaveName = dir_ / "queue.xlsx";
    book.SaveAndShow();
    const Dump d = Read(dir_ / "queue.xlsx");
    ASSERT_TRUE(d.ok) << d.raw;
    EXPECT_EQ("1", d.Value("Данные!B5"));
    EXPECT_EQ("\"" + product + "\"", d.Value("Данные!A1"));  // kept whole
    EXPECT_EQ("2.5", d.Value("Данные!B3"));
}

// The count includes the template row itself, so count minus one rows are added. With 3 the total
// moves from row 7 to row 9; with 1, 0 or a negative count it stays on row 7.
TEST_F(AExcelManTest, InsertRowsLeavesCountRowsLikeTheTemplateRow) {
    struct Case {
        int count;
        int totalRow;
    };
    for (const Case& c : {Case{3, 9}, Case{1, 7}, Case{0, 7}, Case{-2, 7}}) {
        Workbook book;
        ASSERT_TRUE(book.OpenWorkbook());
        book.InsertRows(c.count, 2, "Quoted");  // selects sheet 2 and copies its row 1
        EXPECT_EQ(2, book.ExcelApplication->ActiveSheet());
        // The name is spelled in another case than the range's own, and sheet 2 is active at this
        // point, so the call has to ignore case and switch the sheet itself.
        book.InsertRows(c.count, 1, "tmpl");
        EXPECT_EQ(1, book.ExcelApplication->ActiveSheet());
        EXPECT_EQ(c.totalRow, book.ExcelApplication->Range("Total").Row()) << c.count;
        if (c.count == 3) {
            for (int i = 0; i < 3; ++i)
                book.WriteRangeOffset("Tmpl", i, std::to_string(i + 1));
            book.WriteRangeText("MiXed", "");  // the template's title goes
            book.SaveName = dir_ / "rows3.xlsx";
            book.SaveAndShow();
            const Dump d = Read(dir_ / "rows3.xlsx");
            ASSERT_TRUE(d.ok) << d.raw;
            // The template row is row 5, so the three rows are 5 to 7. Each holds its own number
            // and has the template row's number format and other style settings.
            for (int row = 5; row <= 7; ++row) {
                EXPECT_EQ(std::to_string(row - 4), d.Value("Данные!B" + std::to_string(row)));
                EXPECT_EQ("0.00|True|00FFFF00", d.Style("Данные!B" + std::to_string(row)));
            }
            EXPECT_EQ("\"Итого\"", d.Value("Данные!A9"));
            EXPECT_EQ("null", d.Value("Данные!A1"));
            // A copy of sheet 2's row 1, moved along with the rows of sheet 1 it points to.
            EXPECT_EQ("\"='Данные'!B10\"", d.Value("It's!A3"));
        }
    }
    // Without a workbook nothing happens.
    Workbook none;
    // Must simply return, as no workbook was opened.
    none.InsertRows(3, 1, "Tmpl");
}

// Three ways to fail: a file that does not exist, a file that is not a workbook, and an empty
// path. Each gives exactly one box, shown before OpenWorkbook returns.
TEST_F(AExcelManTest, ATemplateThatCannotBeOpenedShowsItsPath) {
    const std::string text = dir_ / "text.xltx";
    std::ofstream(text) << "no workbook";
    for (const std::string& path : {std::string(dir_ / "missing.xltx"), text, std::string()}) {
        boxes_.clear();
        ExcelTemplatePath = path;
        Workbook book;
        EXPECT_FALSE(book.OpenWorkbook());
        EXPECT_EQ(nullptr, book.ExcelApplication);
        ASSERT_EQ(1u, boxes().size()) << path;
        EXPECT_EQ(path, boxes()[0].text);
        EXPECT_EQ("Ошибка открытия книги Microsoft Excel!", boxes()[0].caption);
        EXPECT_EQ(unsigned{platform::MbIconError}, boxes()[0].flags);
        // Everything after it is harmless.
        book.WriteRangeText("Tmpl", "1");
        book.QueueInt("Tmpl", 1);
        book.SaveName = dir_ / "never.xlsx";
        // Without a workbook this still empties the queue, but it saves no file, shows nothing and
        // adds no box.
        book.SaveAndShow();
        EXPECT_TRUE(book.PendingWrites.empty());
    }
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.xlsx"));
}

// Report templates are some ten kilobytes and a filled month of two-minute records unpacks to
// some fifty megabytes; a small file that unpacks to hundreds of megabytes is refused before it
// takes the memory, and the user learns which template and why.
TEST_F(AExcelManTest, ATemplateUnpackingFarBeyondAnyWorkbookIsRefusedAndNamed) {
    const std::string bomb = dir_ / "bomb.xltx";
    ASSERT_EQ(0, xlsxtest::Run(xlsxtest::Quote(xlsxtest::Python()) + " " +
                               xlsxtest::Quote(xlsxtest::Script("tests/reports/xlsx_fixture.py")) +
                               " bomb " + xlsxtest::Quote(bomb) + " 3 100"));
    // The file itself is under 2 MiB, so a check of its size on disk would not catch it; only the
    // unpacked size gives it away.
    ASSERT_LT(std::filesystem::file_size(bomb), 2u << 20);
    ExcelTemplatePath = bomb;
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    Workbook book;
    EXPECT_FALSE(book.OpenWorkbook());
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is the highest memory use of the process so far, in kilobytes. The
    // refused open may raise that peak by less than 64 MiB, so the contents cannot have been
    // unpacked in full first.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024) << "kB of peak memory";
    ASSERT_EQ(1u, boxes().size());
    EXPECT_EQ(bomb +
                  "\nШаблон слишком велик: его части занимают в распакованном виде больше "
                  "256 МБ.",
              boxes()[0].text);
    EXPECT_EQ("Ошибка открытия книги Microsoft Excel!", boxes()[0].caption);
}

TEST_F(AExcelManTest, SaveAndShowSavesUnderTheNameOrShowsAFreshFileAndSaysTheNamedSaveFailed) {
    // A fresh name is the template's name without its extension plus two groups of digits and,
    // optionally, a further number, and the file lies in the template's folder.
    const std::regex fresh(dir_.path() + "/rows-\\d{8}-\\d{6}(-\\d+)?\\.xlsx");
    struct Case {
        std::string saveName;
        std::string savedAs;  // empty: a fresh name
        bool message;
    };
    // The extension always ends up as .xlsx: .xls is replaced, .xlsx is kept and a missing one is
    // added. Without a save name the file gets a fresh name silently; when the named save fails it
    // gets one too, and a message says so.
    const std::vector<Case> cases = {
        {"", "", false},
        {dir_ / "report.xls", dir_ / "report.xlsx", false},
        {dir_ / "report2.xlsx", dir_ / "report2.xlsx", false},
        {dir_ / "plain", dir_ / "plain.xlsx", false},
        {dir_ / "no/such/folder/report.xls", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saveName);
        boxes_.clear();
        shown_.clear();
        Workbook book;
        ASSERT_TRUE(book.OpenWorkbook());
        book.QueueText("Tmpl", "42");
        book.SaveName = c.saveName;
        book.SaveAndShow();
        ASSERT_EQ(1u, shown().size());
        const std::string path = shown()[0];
        if (c.savedAs.empty()) {
            EXPECT_TRUE(std::regex_match(path, fresh)) << path;
        } else {
            EXPECT_EQ(c.savedAs, path);
        }
        // The value was queued as text but reads back without quotes, so it was stored as a
        // number.
        EXPECT_EQ("42", Read(path).Value("Данные!B5"));
        if (c.message) {
            ASSERT_EQ(1u, boxes().size());
            // The message names the file with the extension that was really tried, .xlsx, not the
            // .xls that was asked for, and then the file the report went to instead.
            EXPECT_EQ("Не удалось сохранить отчет в файл " + dir_ / "no/such/folder/report.xlsx" +
                          "\nОтчет сохранен в файл " + path,
                      boxes()[0].text);
            EXPECT_EQ("Ошибка", boxes()[0].caption);
        } else {
            EXPECT_TRUE(boxes().empty());
        }
    }
}

TEST_F(AExcelManTest, AWorkbookThatCannotBeSavedAnywhereIsReported) {
    // The template's folder goes away while the workbook is open.
    TempDir other;
    const std::string folder = other / "program";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(rows_, folder + "/rows.xlsx");
    ExcelTemplatePath = folder + "/rows.xlsx";
    Workbook book;
    ASSERT_TRUE(book.OpenWorkbook());
    // Removes the target of the named save and of the fallback at once, since a fresh file would
    // go to the template's folder. The open workbook no longer needs its file.
    std::filesystem::remove_all(folder);
    book.SaveName = folder + "/report.xls";
    book.SaveAndShow();
    EXPECT_TRUE(shown().empty());
    ASSERT_EQ(1u, boxes().size());
    // Both failures are told in a single box: first the named file, then the folder where the
    // fallback failed.
    EXPECT_EQ("Не удалось сохранить отчет в файл " + folder + "/report.xlsx" +
                  "\nНе удалось сохранить отчет в папке " + folder,
              boxes()[0].text);
}

TEST_F(AExcelManTest, ADocumentWritesWhatWasQueuedWhenItIsShown) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    {
        AExcelDoc doc("rows.xlsx");
        EXPECT_EQ(dir_ / "rows.xlsx", ExcelTemplatePath);
        EXPECT_EQ("rows.xlsx", doc.TemplateName);
        ASSERT_TRUE(doc.Open());
        // No such range exists in the workbook; the other queued values must be written all the
        // same.
        doc.QueueText("_nothing", "x");
        doc.QueueInt("Tmpl", 7);
        doc.QueueText("MiXed", "Параметры");
        doc.SaveAndShow();
        doc.Terminate();
    }
    {
        AExcelDoc missing("missing.xltx");
        EXPECT_FALSE(missing.Open());
        // Shown at once, on the calling thread.
        ASSERT_EQ(1u, boxes().size());
        EXPECT_EQ(dir_ / "missing.xltx", boxes()[0].text);
    }  // its idle thread ends with the object
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous);
    ASSERT_EQ(1u, shown().size());
    const Dump d = Read(shown()[0]);
    EXPECT_EQ("7", d.Value("Данные!B5"));
    EXPECT_EQ("\"Параметры\"", d.Value("Данные!A1"));
}

// Follows a report through its whole life with hand-overs from another thread: values added before
// the start, during the writing and right up to the end request must all arrive.
TEST_F(AExcelManTest, AReportThreadWritesEverythingHandedOverBeforeItEnds) {
    RecordingWindow window;
    auto report = std::make_unique<MiniReport>();
    report->ProgressWindow = &window;
    auto made = platform::NamedEvent::Open(NowExcelIsMadeEventName);
    auto idle = platform::NamedEvent::Open(ExcelManThreadIdleEventName);
    EXPECT_FALSE(made->IsSet());
    EXPECT_FALSE(idle->IsSet());
    // Handed over before the thread runs: waits in the list.
    for (int i = 1; i <= 5; ++i)
        report->Add(i);
    report->Resume();
    ASSERT_TRUE(made->WaitFor(10000));
    for (int i = 6; i <= 1000; ++i) {
        report->Add(i);
        // Giving up the processor now and then lets the thread run in between, so it meets the
        // values in batches of varying size.
        if (i % 97 == 0)
            std::this_thread::yield();
    }
    // Goes to the queue, not to the incoming list, so it does not touch the idle event and is
    // written only at the end.
    report->QueueInt("Above", 3);
    ASSERT_TRUE(idle->WaitFor(10000));
    report->Terminate();
    report->WaitFor();
    EXPECT_TRUE(report->Finished());
    EXPECT_EQ(1000, report->written());
    // The 1000 values and the one queued value make 1001 writes: fifty full twenties, with one
    // write left over.
    EXPECT_EQ(50u, window.posted().size());  // 1001 writes
    ASSERT_EQ(1u, shown().size());
    const Dump d = Read(shown()[0]);
    EXPECT_EQ("1000", d.Value("Данные!B5"));
    EXPECT_EQ("3", d.Value("Данные!B3"));
    report.reset();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(AExcelManTest, TheEndRequestWakesAnIdleThreadAndAnUnstartedOneNeverRuns) {
    {
        MiniReport idleReport;
        idleReport.Resume();
        auto idle = platform::NamedEvent::Open(ExcelManThreadIdleEventName);
        ASSERT_TRUE(idle->WaitFor(10000));
        const auto start = std::chrono::steady_clock::now();
        // The thread is asleep with nothing to do, so the request itself has to wake it; otherwise
        // the WaitFor below would not return.
        idleReport.Terminate();
        idleReport.WaitFor();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // A report that was given no values is still saved and shown once.
        EXPECT_EQ(1u, shown().size());
    }
    {
        MiniReport never;
        never.Add(1);
        never.Terminate();
        never.WaitFor();  // returns at once: nothing runs
        EXPECT_FALSE(never.Finished());
    }
    {
        // The destructor has to request the end and wait for the thread itself, even if the thread
        // has only just started.
        MiniReport late;  // ended by its destructor without a request
        late.Resume();
    }
}

// The box stays open until the test releases it, yet the report must signal both events, accept a
// value and end in the meantime, so the box cannot be running on the report's own thread.
TEST_F(AExcelManTest, AReportThreadDoesNotWaitForTheUserToCloseItsMessageBox) {
    std::promise<void> release;
    std::shared_future<void> closed = release.get_future().share();
    std::atomic<int> asked{0};
    // Replaces the fixture's hook for this test. It refers to local variables, so the box has to
    // be finished before the test returns.
    platform::SetMessageBoxHook([&](const std::string&, const std::string&, unsigned) {
        ++asked;
        closed.wait();  // the user takes their time
        return static_cast<int>(platform::IdOk);
    });
    ExcelTemplatePath = dir_ / "missing.xltx";
    auto report = std::make_unique<MiniReport>();
    report->Resume();
    auto made = platform::NamedEvent::Open(NowExcelIsMadeEventName);
    auto idle = platform::NamedEvent::Open(ExcelManThreadIdleEventName);
    ASSERT_TRUE(made->WaitFor(10000));
    ASSERT_TRUE(idle->WaitFor(10000));
    report->Add(1);
    EXPECT_TRUE(idle->IsSet());  // a failed report stays idle
    report->Terminate();
    report->WaitFor();
    EXPECT_TRUE(report->Finished());
    report.reset();
    // Has to come before the wait below: the hook is still blocked on this promise, and waiting
    // first would never end.
    release.set_value();
    AExcelMan::WaitPostedMessageBoxes();
    EXPECT_EQ(1, asked.load());
    EXPECT_TRUE(shown().empty());
}
