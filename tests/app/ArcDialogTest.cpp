// The archive-read dialog against a simulated flowmeter on a pseudo-terminal, read through the
// real flowmeter device: the default period of each kind from the device clock, the direction and
// count of a read, the device ending it, Cancel during it, and the report progress.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/Arc.h"
#include "device/ADpv.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "reports/AExcelMan.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimFlowmeter.h"
#include "sim/WindowTestSupport.h"

namespace {

// Each test drives the real dialog, device and link classes over a pseudo-terminal and checks both
// ends: the requests that reached the simulator, and what the dialog and the device object then
// hold. A test first sets the simulated clock, archive kind and closing time with Device, then
// calls Show, because the dialog takes its defaults from the device when it is shown. A period has
// to be set after Show, which fills the pickers itself. BitBtn1Click runs a whole read before it
// returns, so anything done during a read goes through a pump hook. The globals ActiveNet and
// DeviceGeneration are shared with the program's code, so the fixture sets them up and clears them
// again.
const std::string kCatalogue = std::string(TELKORA_TEST_DIR) + "/device/fixtures/dpv_catalogue.txt";

// Holds the objects of one test from the simulator up to the dialog. The dialog and the device
// refer to the layer below by raw pointer, so the constructor builds from the bottom up and the
// destructor takes down from the top.
class ArcDialogTest : public ::testing::Test {
protected:
    ArcDialogTest() {
        sim::EnsureQtApplication();
        std::filesystem::current_path(folder.Folder());  // the text reports go there
        settings = std::make_unique<ADeviceSet>(folder.SettingsFile());
        settings->FileName.clear();
        settings->PortName = pty.SlavePath();
        // With one attempt, a record that gets no answer appears once in the simulator's request
        // list, which the test with the silent 12:00 record relies on.
        settings->Retries = 1;
        // The report workbook opens from the template the build made.
        std::filesystem::copy_file(std::string(TELKORA_BINARY_DIR) + "/app/DpvDetail.xltx",
                                   folder.Folder() + "/DpvDetail.xltx");
        // The relative name matches the copy just made, since the test folder is now the current
        // folder.
        settings->DpvDetailTemplate = "DpvDetail.xltx";
        // Has to agree with the generation given to the simulator on the next line.
        DeviceGeneration = 1;
        flowmeter = std::make_unique<sim::SimFlowmeter>(pty.MasterFd(), kCatalogue, 1);
        // Held by a global raw pointer rather than by a member: a read with DisconnectAfterArchive
        // set leaves it null, so code after such a read must check it.
        ActiveNet = new ANet(settings.get(), &log);
        device = std::make_unique<ADpv>(ActiveNet, settings.get(), kCatalogue);
        dialog = std::make_unique<TForm3>();
        dialog->CurrentDevice = device.get();
    }
    ~ArcDialogTest() override {
        // The dialog goes before the device it points to, and the device before the link it uses.
        // The simulator is stopped last, so it is still running while the link is released.
        dialog.reset();
        device.reset();
        if (ActiveNet)
            ReleaseActiveNet();
        flowmeter->Stop();
        DeviceGeneration = 0;
    }

    // The device clock (second, minute, hour, day, month, two-digit year), the kind the device
    // reports and its closing hour and day.
    void Device(std::array<std::uint8_t, 6> clock, std::uint8_t kind, std::uint8_t hour = 0,
                std::uint8_t day = 1) {
        // Changes only the simulator. The dialog and the device object learn the new values when
        // they next ask, normally at the following Show.
        flowmeter->SetEntryBytes("clock", sim::Bytes(clock.begin(), clock.end()));
        flowmeter->SetArchiveOption(kind);
        flowmeter->SetBoundaries(hour, day);
    }
    void Show() {
        dialog->show();
        // Lets the events of the show be handled, so the pickers can be checked as soon as Show
        // returns.
        QApplication::processEvents();
    }
    std::string Begin() const {
        // Joins the date and time pickers of the begin into one text, such as "08.03.2015 14:37",
        // to compare with a literal; End does the same for the other pair.
        return (dialog->DateTimePicker1->date().toString("dd.MM.yyyy") + " " +
                dialog->DateTimePicker2->time().toString("HH:mm"))
            .toStdString();
    }
    std::string End() const {
        return (dialog->DateTimePicker3->date().toString("dd.MM.yyyy") + " " +
                dialog->DateTimePicker4->time().toString("HH:mm"))
            .toStdString();
    }
    void Period(QDate begin, QTime beginTime, QDate end, QTime endTime) {
        dialog->DateTimePicker1->setDate(begin);
        dialog->DateTimePicker2->setTime(beginTime);
        dialog->DateTimePicker3->setDate(end);
        dialog->DateTimePicker4->setTime(endTime);
    }
    // Lists the dates of the record requests in the order the simulator got them, as "08.03.15
    // 14:00". Requests left unanswered are included, so the list can be longer than
    // device->Records.
    std::vector<std::string> RecordDates() const {
        std::vector<std::string> dates;
        for (const auto& r : flowmeter->ArchiveRequests())
            dates.push_back(r.date.Text());
        return dates;
    }
    // Takes a request for "V1" as the sign that the totals were read. It looks at all requests
    // since the last ClearRequests, so a test with several reads must clear between them.
    bool TotalsRead() const {
        for (const auto& t : flowmeter->RequestTexts())
            if (t == "V1")
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the hooks, the folder and the terminal declared
    // first outlive the objects that work with them.
    HookRecorder hooks;
    sim::MessageBoxRecorder boxes;
    sim::ProgramFolderFixture folder;
    RecordingLog log;
    sim::Pty pty;
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<sim::SimFlowmeter> flowmeter;
    std::unique_ptr<ADpv> device;
    std::unique_ptr<TForm3> dialog;
};

// One device state and the defaults expected from it. Begin and end are written as Begin() and
// End() return them.
struct DefaultCase {
    const char* what;
    std::array<std::uint8_t, 6> clock;  // second, minute, hour, day, month, yy
    std::uint8_t kind, closingHour, closingDay;
    const char* begin;
    const char* end;
    bool timesEnabled, datesEnabled;
};

TEST_F(ArcDialogTest, ShowSetsTheDefaultPeriodOfTheDevicesKindFromItsClock) {
    // The two-minute kind keeps the minute and the hourly kind cuts 14:37 to 14:00. The daily kind
    // takes the last closed day: at 05:37 on 1 March 2016, before the closing hour 9, that is 29
    // February. The monthly kind takes the last closing day already past: on 10 January 2015 with
    // closing day 20 it is 20 December 2014, and on 20 May at 08:00 it is still 20 April. Its end
    // lies two years before its begin.
    const DefaultCase cases[] = {
        {"two-minute",
         {5, 37, 14, 8, 3, 15},
         0,
         9,
         1,
         "08.03.2015 14:37",
         "08.03.2015 14:37",
         true,
         true},
        {"hourly",
         {5, 37, 14, 8, 3, 15},
         1,
         9,
         1,
         "08.03.2015 14:00",
         "08.03.2015 14:00",
         true,
         true},
        {"daily after closing",
         {5, 37, 14, 8, 3, 15},
         2,
         9,
         1,
         "08.03.2015 09:00",
         "08.03.2015 09:00",
         false,
         true},
        {"daily before closing",
         {5, 37, 5, 1, 3, 16},
         2,
         9,
         1,
         "29.02.2016 09:00",
         "29.02.2016 09:00",
         false,
         true},
        {"monthly in January before closing",
         {0, 0, 14, 10, 1, 15},
         3,
         9,
         20,
         "20.12.2014 00:00",
         "20.12.2012 00:00",
         false,
         false},
        {"monthly on the closing day before its hour",
         {0, 0, 8, 20, 5, 15},
         3,
         9,
         20,
         "20.04.2015 00:00",
         "20.04.2013 00:00",
         false,
         false},
        {"monthly after closing",
         {0, 0, 10, 20, 5, 15},
         3,
         9,
         20,
         "20.05.2015 00:00",
         "20.05.2013 00:00",
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device(c.clock, c.kind, c.closingHour, c.closingDay);
        Show();
        EXPECT_EQ(c.begin, Begin());
        EXPECT_EQ(c.end, End());
        // The kind number is also the index in the list, except in generation 0, which has its own
        // test below.
        EXPECT_EQ(c.kind, dialog->ComboBox1->currentIndex());
        EXPECT_EQ(c.kind, device->ArchiveKind);
        EXPECT_EQ(dialog->ComboBox1->currentText(), dialog->windowTitle());
        EXPECT_EQ(c.timesEnabled, dialog->DateTimePicker2->isEnabled());
        EXPECT_EQ(c.timesEnabled, dialog->DateTimePicker4->isEnabled());
        EXPECT_EQ(c.datesEnabled, dialog->DateTimePicker1->isEnabled());
        EXPECT_TRUE(dialog->BitBtn1->isEnabled());
        EXPECT_EQ((std::array<std::uint8_t, 6>(c.clock)), device->ClockCopy);
        EXPECT_EQ(device->ClockCopy, device->Head.Clock);
        // The next case needs a real new show, or the defaults would stay those of this case.
        dialog->hide();
    }
}

TEST_F(ArcDialogTest, ChoosingAnotherKindRecomputesTheDefaults) {
    Device({0, 37, 14, 8, 3, 15}, 1, 9, 1);
    Show();
    dialog->ComboBox1->setCurrentIndex(0);
    // The handler is called directly, so the test does not depend on which signal the list is
    // connected with. The begin moves from 14:00 to 14:37 without another show.
    dialog->ComboBox1Change();
    EXPECT_EQ("08.03.2015 14:37", Begin());
    EXPECT_EQ(0, device->ArchiveKind);
    EXPECT_EQ("2-х минутный архив", dialog->windowTitle().toStdString());
}

// The window system shows the dialog again when it is restored after being minimized (with its
// main window, say): that is no new show, and the period the user chose stays as it is.
TEST_F(ArcDialogTest, RestoringTheMinimizedDialogKeepsThePeriodAndAsksTheDeviceNothing) {
    Device({0, 37, 14, 8, 3, 15}, 1, 9, 1);
    Show();
    // Differs from the default of 08.03.2015 14:00, so a recomputed period would be noticed.
    Period(QDate(2015, 3, 1), QTime(5, 0), QDate(2015, 3, 2), QTime(6, 0));
    // Counted after the show, which itself asks the device for its clock and kind.
    const std::size_t asked = flowmeter->RequestTexts().size();
    dialog->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    dialog->setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_EQ("01.03.2015 05:00", Begin());
    EXPECT_EQ("02.03.2015 06:00", End());
    EXPECT_EQ(asked, flowmeter->RequestTexts().size());
}

// One chosen period and the records it must request, in order.
struct ReadCase {
    const char* what;
    QDate beginDate;
    QTime beginTime;
    QDate endDate;
    QTime endTime;
    std::vector<std::string> requested;
};

TEST_F(ArcDialogTest, StartReadsFromBeginToEndInEitherDirection) {
    // Both ends are included and the step is one hour: 23:00 to 01:00 gives three records across
    // midnight, and swapping the ends gives the same three in reverse.
    const ReadCase cases[] = {
        {"one position",
         QDate(2015, 3, 8),
         QTime(14, 0),
         QDate(2015, 3, 8),
         QTime(14, 0),
         {"08.03.15 14:00"}},
        {"begin earlier",
         QDate(2015, 3, 8),
         QTime(23, 0),
         QDate(2015, 3, 9),
         QTime(1, 0),
         {"08.03.15 23:00", "09.03.15 00:00", "09.03.15 01:00"}},
        {"begin later",
         QDate(2015, 3, 9),
         QTime(1, 0),
         QDate(2015, 3, 8),
         QTime(23, 0),
         {"09.03.15 01:00", "09.03.15 00:00", "08.03.15 23:00"}},
    };
    Device({0, 37, 14, 8, 3, 15}, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The simulator keeps requests from earlier cases, which would otherwise be counted in
        // RecordDates and TotalsRead.
        flowmeter->ClearRequests();
        Show();
        Period(c.beginDate, c.beginTime, c.endDate, c.endTime);
        // The cleared box is what turns ReadParamsFirst off below.
        dialog->CheckBox1->setChecked(false);
        dialog->BitBtn1Click();
        EXPECT_EQ(c.requested, RecordDates());
        EXPECT_EQ(int(c.requested.size()), device->RecordCount);
        EXPECT_FALSE(device->ReadParamsFirst);
        // Text(0) has two characters between the eight of the date and the time; they are replaced
        // by one space to match the request's text.
        EXPECT_EQ(c.requested.front(), device->Head.Begin.Text(0).substr(0, 8) + " " +
                                           device->Head.Begin.Text(0).substr(10));
        // The first bar counts records, so it ends at 3 after a read of three.
        EXPECT_EQ(int(c.requested.size()), dialog->ProgressBar1->value());
        EXPECT_TRUE(TotalsRead());
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->ProgressBar2->isVisible());
    }
}

// The second progress bar shows for the length of a read only: the dialog opens again at the
// size it had before, without gaps where the bar was.
TEST_F(ArcDialogTest, TheDialogOpensAfterAReadAtItsOwnSize) {
    Device({0, 37, 14, 8, 3, 15}, 1);
    Show();
    const QSize before = dialog->size();
    Period(QDate(2015, 3, 8), QTime(14, 0), QDate(2015, 3, 8), QTime(16, 0));
    dialog->CheckBox1->setChecked(false);
    dialog->BitBtn1Click();
    // If the dialog were still open, the next Show would not be a new opening and the size check
    // would prove nothing.
    ASSERT_FALSE(dialog->isVisible());
    Show();
    EXPECT_EQ(before, dialog->size());
    EXPECT_EQ(dialog->sizeHint(), dialog->size());
}

TEST_F(ArcDialogTest, AMonthlyReadIsAlwaysTwentyFourMonthsBackFromTheLatestClosedMonth) {
    // On 10 January 2015 the latest closing day past is 20.12.14. Counting that month, 24 records
    // end at 20.01.13, so the end date shown in the dialog, 20.12.2012, is not itself read.
    Device({0, 0, 14, 10, 1, 15}, 3, 0, 20);
    Show();
    dialog->BitBtn1Click();
    const auto dates = RecordDates();
    ASSERT_EQ(24u, dates.size());
    EXPECT_EQ(24, device->RecordCount);
    EXPECT_TRUE(device->ReadParamsFirst);
    EXPECT_EQ("20.12.14 00:00", dates.front());
    EXPECT_EQ("20.01.13 00:00", dates.back());
}

TEST_F(ArcDialogTest, TheDeviceEndingTheReadIsToldAndTheReadIsFinished) {
    Device({0, 0, 14, 8, 3, 15}, 1);
    // The bytes are minute, hour, day, month and year, so only the record of 08.03.15 12:00 gets
    // no answer. Reading back from 14:00, two records arrive, the third request fails, and 11:00
    // and 10:00 are not asked for.
    flowmeter->SetSilent({0, 12, 8, 3, 15});
    Show();
    Period(QDate(2015, 3, 8), QTime(14, 0), QDate(2015, 3, 8), QTime(10, 0));
    dialog->BitBtn1Click();
    EXPECT_EQ((std::vector<std::string>{"08.03.15 14:00", "08.03.15 13:00", "08.03.15 12:00"}),
              RecordDates());
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ("Операция прекращена удаленным прибором", boxes.shown[0].text);
    EXPECT_EQ("Чтение архива", boxes.shown[0].caption);
    EXPECT_TRUE(TotalsRead());
    EXPECT_EQ(2u, device->Records.size());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ArcDialogTest, CancelDuringTheReadStopsAfterTheNextRecord) {
    for (bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect);
        settings->DisconnectAfterArchive = disconnect;
        if (!ActiveNet) {
            ActiveNet = new ANet(settings.get(), &log);
            device->Link = ActiveNet;
        }
        flowmeter->ClearRequests();
        boxes.shown.clear();
        Device({0, 0, 14, 8, 3, 15}, 1);
        Show();
        // Ten hourly records, so stopping after three is clearly an early end.
        Period(QDate(2015, 3, 8), QTime(14, 0), QDate(2015, 3, 8), QTime(5, 0));
        // The click comes while the second record's pending messages are processed (the device
        // and its report let messages through too, so the records are counted).
        bool clicked = false;
        sim::PumpHook pump([&](int) {
            // Both counts must be 2: the second record has been requested and also stored, and the
            // third has not yet been requested. The flag is set before the clicks so that messages
            // processed inside them cannot click again.
            if (!clicked && RecordDates().size() == 2 && device->Records.size() == 2) {
                clicked = true;
                dialog->BitBtn1Click();  // starts nothing inside the read
                dialog->BitBtn2->click();
                EXPECT_EQ(0, dialog->ProgressBar1->value());
            }
        });
        dialog->BitBtn1Click();
        // The read sees the stop only after one more record, so 14:00, 13:00 and 12:00 are
        // requested, and that third record is kept.
        EXPECT_EQ(3u, RecordDates().size());
        ASSERT_EQ(1u, boxes.shown.size());
        EXPECT_EQ("Операция прекращена пользователем", boxes.shown[0].text);
        EXPECT_EQ("Чтение архива", boxes.shown[0].caption);
        // With the disconnect setting the link goes before the totals could be read.
        EXPECT_EQ(!disconnect, TotalsRead());
        EXPECT_EQ(disconnect, ActiveNet == nullptr);
        EXPECT_EQ(3u, device->Records.size());
        EXPECT_FALSE(dialog->isVisible());
    }
}

// A kind or period changed in the middle of a read would mix two archives in one report.
TEST_F(ArcDialogTest, WhileAReadRunsOnlyCancelIsLiveTheCursorIsBusyAndAllComesBackAfter) {
    struct Case {
        std::uint8_t kind;
        bool timesEnabled;
    };
    // In the daily kind the time pickers are disabled even before the read, so putting everything
    // back must restore the state of the kind and not simply enable every control.
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(int(c.kind));
        Device({0, 0, 14, 8, 3, 15}, c.kind);
        Show();
        // The default begins and ends at the same position; two days back makes the read several
        // records long.
        dialog->DateTimePicker3->setDate(dialog->DateTimePicker1->date().addDays(-2));
        std::vector<std::string> liveDuringRead;
        // Stays true if the pump never runs, but then liveDuringRead stays empty and its own check
        // fails.
        bool busyCursor = true;
        sim::PumpHook pump([&](int) {
            const QCursor* cursor = QApplication::overrideCursor();
            busyCursor = busyCursor && cursor && cursor->shape() == Qt::WaitCursor;
            // The cursor is checked at every pump, the controls only until the list has an entry,
            // so they are not listed twice.
            if (!liveDuringRead.empty())
                return;
            for (QWidget* w : dialog->findChildren<QWidget*>())
                if (w->isEnabled() && w->isVisible() && w->focusPolicy() != Qt::NoFocus)
                    liveDuringRead.push_back(w->objectName().toStdString());
        });
        dialog->BitBtn1Click();
        EXPECT_EQ(std::vector<std::string>{"BitBtn2"}, liveDuringRead);
        EXPECT_TRUE(busyCursor);
        EXPECT_EQ(nullptr, QApplication::overrideCursor());
        for (QWidget* w :
             {static_cast<QWidget*>(dialog->ComboBox1), static_cast<QWidget*>(dialog->CheckBox1),
              static_cast<QWidget*>(dialog->DateTimePicker1),
              static_cast<QWidget*>(dialog->DateTimePicker3)})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_EQ(c.timesEnabled, dialog->DateTimePicker2->isEnabled());
        EXPECT_EQ(c.timesEnabled, dialog->DateTimePicker4->isEnabled());
    }
}

TEST_F(ArcDialogTest, TabReachesTheHeaderChoiceBeforeStartAndCancel) {
    const std::vector<std::string> layout = {
        "ComboBox1",       "DateTimePicker1", "DateTimePicker2", "DateTimePicker3",
        "DateTimePicker4", "CheckBox1",       "BitBtn1",         "BitBtn2"};
    // The focus chain exists before the dialog is shown, so no Show is needed here.
    EXPECT_EQ(layout, apptest::TabOrder(dialog.get(), layout));
}

TEST_F(ArcDialogTest, CancelBeforeAReadClosesTheDialog) {
    Device({0, 0, 14, 8, 3, 15}, 1);
    Show();
    dialog->BitBtn2->click();
    EXPECT_FALSE(dialog->isVisible());
    // The stop flag is set even though no read is running.
    EXPECT_TRUE(dialog->StopRequested);
    EXPECT_TRUE(RecordDates().empty());
}

TEST_F(ArcDialogTest, ReportProgressStepsTheSecondBarAndSetsItsMaximumWhenGiven) {
    // The first argument is added to the bar and the second, unless 0, becomes its maximum: 0 + 20
    // = 20 of 100, then 25 of 40, then 55 held at 40.
    dialog->ProgressBar2->setValue(0);
    dialog->WMReportProgress(20, 0);
    EXPECT_EQ(20, dialog->ProgressBar2->value());
    EXPECT_EQ(100, dialog->ProgressBar2->maximum());
    dialog->WMReportProgress(5, 40);
    EXPECT_EQ(40, dialog->ProgressBar2->maximum());
    EXPECT_EQ(25, dialog->ProgressBar2->value());
    dialog->WMReportProgress(30, 0);
    EXPECT_EQ(40, dialog->ProgressBar2->value());  // held at the maximum

    // Posted from a report thread: handled on the window thread once messages are processed.
    std::thread poster([&] { dialog->OnPostedMessage(WM_REPORTPROGRESS, 0, 80); });
    // The posting thread has finished, yet the maximum is still 40: the message waits until this
    // thread processes its events, and only then does 80 arrive.
    poster.join();
    EXPECT_EQ(40, dialog->ProgressBar2->maximum());
    QApplication::processEvents();
    EXPECT_EQ(80, dialog->ProgressBar2->maximum());
}

TEST_F(ArcDialogTest, GenerationZeroHidesTheKindList) {
    DeviceGeneration = 0;
    Device({0, 0, 14, 8, 3, 15}, 0);
    Show();
    EXPECT_FALSE(dialog->ComboBox1->isVisible());
    EXPECT_EQ(1, dialog->ComboBox1->currentIndex());  // the device's 0 is the hourly archive
    // Hidden and shown again so that the same dialog object meets the new generation; the list
    // must come back and not stay hidden from the show before.
    dialog->hide();
    DeviceGeneration = 1;
    Show();
    EXPECT_TRUE(dialog->ComboBox1->isVisible());
}

}  // namespace
