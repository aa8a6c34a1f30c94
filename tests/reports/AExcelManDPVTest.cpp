// The flowmeter's report thread on the real archive templates, read back with openpyxl.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/ACOMSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "platform/NumberText.h"
#include "reports/AExcelManDPV.h"
#include "reports/ReportReadBack.h"

namespace {

const std::string NoData = "Нет данных";

AClock Hour(int hour) {
    AClock clock(AClock::Hourly);
    clock.Set(15, 4, 2, std::uint8_t(hour), 0);
    return clock;
}

class AExcelManDPVTest : public readback::ReportThreadTest {
protected:
    void SetUp() override {
        ReportThreadTest::SetUp();
        platform::SetDecimalSeparator(',');
    }

    // As the device makes a report: the path first, then the thread.
    std::unique_ptr<AExcelManDPV> Make(const std::string& templateName, int kind, int mode) {
        ExcelTemplatePath = dir_ / templateName;
        return std::make_unique<AExcelManDPV>(templateName, kind, std::uint8_t(mode));
    }
    void Run(AExcelManDPV& report) {
        report.Resume();
        ASSERT_TRUE(made_->WaitFor(20000));
    }
    // As the base's, and forgets the workbooks shown, so that the next report of a test is
    // read back alone.
    readback::Workbook Finish(std::unique_ptr<AExcelManDPV> report) {
        readback::Workbook book = ReportThreadTest::Finish(std::move(report));
        hooks_.Clear();
        return book;
    }
};

// The fault minutes of generation 0 for one period: the fault counter in minutes, corrected by
// the time the period's own counter lost, and never more than the period.
TEST(AExcelManDPVFaultMinutes, CorrectsByTheLostTimeAndCapsAtThePeriod) {
    struct Case {
        std::uint16_t x, y;
        int kind, mode;
        int minutes;
    } cases[] = {
        {100, 269, 1, 2, 22},  // q 22.3, the hour's counter whole: no correction
        {100, 200, 1, 2, 37},  // 45 of 60 minutes counted: 15 added
        {400, 269, 1, 2, 60},  // 89 minutes is more than the hour
        {100, 538, 1, 1, 11},  // one channel: both counters halved
        {0, 0, 2, 2, 1440},    // a day without counting at all
        {0, 0, 5, 2, 0},       // one minute off is within one count
        {9, 9, 0, 2, 2},       // the two-minute period
        {0, 0, 3, 2, 120},     // the period kinds: two hours,
        {0, 0, 4, 2, 1440},    // a day
        {100, 200, 6, 2, 22},  // a kind without a nominal length: no correction, no cap
        {100, 200, -1, 2, 22}, {65535, 0, 9, 2, 14614},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AExcelManDPV::FaultMinutes(c.x, c.y, c.kind, std::uint8_t(c.mode)), c.minutes)
            << c.x << " " << c.y << " kind " << c.kind << " mode " << c.mode;
    }
}

// Which cells a record and the totals fill, by generation: two flows and two fault columns below
// generation 3 (fault minutes in generation 0, the counters themselves in 1 and 2), six flows,
// four fault times and four pressures in generation 3; no-data records keep only their date.
TEST_F(AExcelManDPVTest, GenerationMatrixOfColumnsAndTotals) {
    PressureScale = 2.5f;  // the workbook's pressures do not use it
    AShortDataDPV s;
    s.G1 = 1.5f, s.G2 = 2.25f;
    s.X1 = 100, s.Y1 = 269;
    s.X2 = 7, s.Y2 = 200;
    ALongDataDPV l;
    l.G1 = 1.5f, l.G2 = 2.25f, l.G3 = 3, l.G4 = -4.125f, l.G5 = 5, l.G6 = 6.5f;
    l.NS1 = 7, l.NS2 = 0, l.NS3 = 13, l.NS4 = 9999;
    l.P1 = 65535, l.P2 = 60026, l.P3 = 32768, l.P4 = 12345;
    AShortDataDPV shortGone;
    shortGone.MarkNoData();
    ALongDataDPV longGone;
    longGone.MarkNoData();
    AAccumDPV totals;
    totals.NoData = 0;
    totals.V = {1.5, 22.25, 333.125, 4444};
    totals.Tr = {1.25, 2, 30.05, 400};

    const std::vector<std::pair<std::string, std::string>> shortRanges{{"_aG1", "0001,5000"},
                                                                       {"_aG2", "0002,2500"}};
    const std::vector<std::pair<std::string, std::string>> longRanges{
        {"_aG1", "0001,5000"}, {"_aG2", "0002,2500"}, {"_aG3", "0003,0000"}, {"_aG4", "-0004,1250"},
        {"_aG5", "0005,0000"}, {"_aG6", "0006,5000"}, {"_aNSTime1", "0007"}, {"_aNSTime2", "0000"},
        {"_aNSTime3", "0013"}, {"_aNSTime4", "9999"}, {"_aP1", "1,600"},     {"_aP2", "1,466"},
        {"_aP3", "0,800"},     {"_aP4", "0,301"}};
    const std::vector<std::string> allRecordRanges{
        "_aG1",      "_aG2",      "_aG3",      "_aG4", "_aG5", "_aG6", "_aNSTime1",
        "_aNSTime2", "_aNSTime3", "_aNSTime4", "_aP1", "_aP2", "_aP3", "_aP4"};

    struct Row {
        std::uint8_t generation;
        int kind, mode;
        std::string fault1, fault2;  // below generation 3
    } rows[] = {
        {0, 1, 2, "0022", "0017"}, {0, 2, 1, "1421", "1419"}, {1, 1, 2, "0100", "0007"},
        {2, 1, 1, "0100", "0007"}, {3, 1, 2, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "generation " << int(row.generation) << " kind "
                                          << row.kind << " mode " << row.mode);
        DeviceGeneration = row.generation;
        const bool four = row.generation == 3;
        auto report = Make("DpvDetail.xltx", row.kind, row.mode);
        Run(*report);
        if (four) {
            report->AddLongRecord(l, Hour(1));
            report->AddLongRecord(longGone, Hour(2));
        } else {
            report->AddShortRecord(s, Hour(1));
            report->AddShortRecord(shortGone, Hour(2));
        }
        report->SetTotals(totals);
        const auto book = Finish(std::move(report));

        std::vector<std::pair<std::string, std::string>> expected = four ? longRanges : shortRanges;
        if (!four) {
            expected.push_back({"_aNSTime1", row.fault1});
            expected.push_back({"_aNSTime2", row.fault2});
        }
        EXPECT_TRUE(book.Holds("_aDateSh1", 1, Hour(1).Text(0)));
        EXPECT_TRUE(book.Holds("_aDateSh1", 0, Hour(2).Text(0)));
        for (const std::string& range : allRecordRanges) {
            const auto it = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& e) { return e.first == range; });
            const bool written = it != expected.end();
            EXPECT_TRUE(book.Holds(range, 1, written ? it->second : ""));
            EXPECT_TRUE(book.Holds(range, 0, written ? NoData : ""));
        }
        EXPECT_TRUE(book.Holds("_aDateSh1", 2, ""));

        const std::vector<std::string> v{"000001,500", "000022,250", "000333,125", "004444,000"};
        const std::vector<std::string> tr{"00001,3", "00002,0", "00030,1", "00400,0"};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string k = std::to_string(i + 1);
            const bool written = i < 2 || four;
            EXPECT_TRUE(book.Holds("_V" + k, 0, written ? v[i] : ""));
            EXPECT_TRUE(book.Holds("_Tr" + k, 0, written ? tr[i] : ""));
        }
    }
}

// Batches of three and two: the last record handed over on the template row, the first at the
// bottom; only the first worksheet gets rows.
TEST_F(AExcelManDPVTest, BatchesListTheRecordsNewestOnTheTemplateRow) {
    DeviceGeneration = 1;
    auto report = Make("DpvDetail.xltx", 1, 2);
    Run(*report);
    int k = 0;
    for (const int size : {3, 2}) {
        for (int i = 0; i < size; ++i) {
            ++k;
            AShortDataDPV data;
            data.G1 = float(k);
            report->AddShortRecord(data, Hour(k));
        }
        WaitIdle();
    }
    const auto book = Finish(std::move(report));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(book.Holds("_aDateSh1", i, Hour(5 - i).Text(0)));
        EXPECT_TRUE(book.Holds("_aG1", i, std::to_string(5 - i)));
    }
    EXPECT_TRUE(book.Holds("_aDateSh1", 5, ""));
    // The sheet's used range ends on the last record's row: no blank copy of the template row
    // is left below the records.
    const xlsxtest::Dump dump = xlsxtest::Read(lastShown_);
    const std::string last = book.Cell("_aDateSh1", 4);
    const std::string sheet = last.substr(0, last.find('!'));
    const auto row = [](const std::string& cell) {
        return cell.substr(cell.find_last_not_of("0123456789") + 1);
    };
    ASSERT_EQ(dump.dimensions.count(sheet), 1u) << sheet;
    EXPECT_EQ(row(dump.dimensions.at(sheet)), row(last));
    // The totals below the rows never arrived and stay empty.
    EXPECT_TRUE(book.Holds("_V1", 0, ""));
}

// The generation-0 period report: its records handed over before the thread runs, the period
// kinds' nominal minutes (a day for the daily periods of an hourly read), totals without data.
TEST_F(AExcelManDPVTest, PeriodReportTakesItsRecordsBeforeItRuns) {
    DeviceGeneration = 0;
    std::vector<AEggDPV> periods;
    for (int k = 1; k <= 3; ++k) {
        AShortDataDPV data;
        data.G1 = float(10 * k);
        periods.emplace_back(data, Hour(k));
    }
    auto report = Make("DpvGeneral.xltx", 1 + 3, 2);
    report->AddRecords(periods);
    report->SetTotals(AAccumDPV());
    periods.clear();  // the thread has its own copies
    Run(*report);
    WaitIdle();
    const auto book = Finish(std::move(report));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(book.Holds("_aDateSh1", i, Hour(3 - i).Text(0)));
        EXPECT_TRUE(book.Holds("_aG1", i, std::to_string(10 * (3 - i))));
        EXPECT_TRUE(book.Holds("_aNSTime1", i, "1440"));
    }
    for (const char* range : {"_V1", "_Tr1", "_V2", "_Tr2"})
        EXPECT_TRUE(book.Holds(range, 0, NoData));
    EXPECT_TRUE(book.Holds("_V3", 0, ""));
}

// Queued values come after the rows and totals, the last queued first.
TEST_F(AExcelManDPVTest, QueuedValuesReplaceTheThreadsOwn) {
    DeviceGeneration = 1;
    auto report = Make("DpvDetail.xltx", 1, 2);
    Run(*report);
    report->QueueText("_Device", "ДПВ5ЛС");
    report->QueueText("_V1", "first");
    report->QueueText("_V1", "second");
    report->SetTotals(AAccumDPV());
    const auto book = Finish(std::move(report));
    EXPECT_TRUE(book.Holds("_Device", 0, "ДПВ5ЛС"));
    EXPECT_TRUE(book.Holds("_V1", 0, "first"));
    EXPECT_TRUE(book.Holds("_Tr1", 0, NoData));
}

// Totals handed over while the thread writes are written after what it was writing: the pending
// flag was cleared when the first totals were taken with the batch, not after they were written.
TEST_F(AExcelManDPVTest, TotalsHandedOverDuringAWriteAreNotLost) {
    DeviceGeneration = 1;
    // Four records of five cells each: the 20th write, the batch's last cell, posts the first
    // progress message, and the thread stops there until the second totals have been handed over.
    readback::FirstPostHold hold;
    struct : platform::MessageTarget {
        void OnPostedMessage(unsigned, std::intptr_t, std::intptr_t) override {}
    } progress;
    AAccumDPV first, second;
    first.NoData = second.NoData = 0;
    first.V[0] = 1;
    second.V[0] = 2;
    auto report = Make("DpvDetail.xltx", 1, 2);
    report->ProgressWindow = &progress;
    // Handed over before the thread runs, so that it takes the batch and the first totals at once.
    for (int k = 1; k <= 4; ++k)
        report->AddShortRecord(AShortDataDPV(), Hour(k));
    report->SetTotals(first);
    Run(*report);
    ASSERT_TRUE(hold.WaitReached());
    report->SetTotals(second);
    EXPECT_FALSE(idle_->IsSet());
    hold.Release();
    WaitIdle();
    const auto book = Finish(std::move(report));
    EXPECT_TRUE(book.Holds("_V1", 0, "000002,000"));
    EXPECT_TRUE(book.Holds("_aDateSh1", 3, Hour(1).Text(0)));
}

// A template that does not open: the message box, both events set at once and kept set by later
// hand-overs, nothing written and no workbook to show.
TEST_F(AExcelManDPVTest, FailedOpenSignalsBothEventsAndWritesNothing) {
    DeviceGeneration = 3;
    made_->Set();
    idle_->Set();
    auto report = Make("missing.xltx", 1, 2);
    EXPECT_FALSE(made_->IsSet());
    EXPECT_FALSE(idle_->IsSet());
    report->AddLongRecord(ALongDataDPV(), Hour(1));
    Run(*report);
    ASSERT_TRUE(idle_->WaitFor(20000));
    report->AddLongRecord(ALongDataDPV(), Hour(2));
    report->AddRecords(std::vector<AEggDPV>(2));
    report->SetTotals(AAccumDPV());
    report->QueueText("_V1", "queued");
    EXPECT_TRUE(idle_->IsSet());
    report->Terminate();
    report->WaitFor();
    report.reset();
    AExcelMan::WaitPostedMessageBoxes();
    EXPECT_EQ(hooks_.Boxes(), std::vector<std::string>{"Ошибка открытия книги Microsoft Excel!|" +
                                                       dir_ / "missing.xltx"});
    EXPECT_TRUE(hooks_.Shown().empty());
    EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"DpvDetail.xltx", "DpvGeneral.xltx",
                                                      "LmrDetail.xltx", "LmrGeneral.xltx"}));
}

}  // namespace

namespace {

// Records 1..n handed over in batches of the given sizes, each batch written before the next.
void HandOverInBatches(AExcelManDPV& report, std::initializer_list<int> sizes,
                       const std::function<void()>& waitIdle) {
    int k = 0;
    for (const int size : sizes) {
        for (int i = 0; i < size; ++i) {
            ++k;
            AShortDataDPV data;
            data.G1 = float(k);
            report.AddShortRecord(data, Hour(k));
        }
        waitIdle();
    }
}

}  // namespace

// Excel writes "<br>" into the captions of form controls, so their drawing is no XML; the rows
// are still made, every record keeps a row of its own with the template row's formats, and
// the controls, their cell links and lists move with the rows. Links into another workbook
// stay where they point.
TEST_F(AExcelManDPVTest, FormControlsOfExcelMoveWithTheRowsAndEveryRecordKeepsItsRow) {
    ASSERT_EQ(0, xlsxtest::Run(xlsxtest::Quote(xlsxtest::Python()) + " " +
                               xlsxtest::Quote(xlsxtest::Script("tests/reports/xlsx_fixture.py")) +
                               " controls " + xlsxtest::Quote(dir_ / "DpvDetail.xltx") + " " +
                               xlsxtest::Quote(dir_ / "Controls.xltx")));
    const xlsxtest::Dump before = xlsxtest::Read(dir_ / "Controls.xltx");
    ASSERT_TRUE(before.ok) << before.raw;
    const readback::Workbook templateBook(dir_ / "Controls.xltx");
    const std::vector<std::string> styled{"_aDateSh1", "_aG1", "_aP4"};
    DeviceGeneration = 1;
    for (const auto sizes : {std::initializer_list<int>{2, 2, 1}, {3, 2}, {1, 1, 1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "first batch " << *sizes.begin());
        auto report = Make("Controls.xltx", 1, 2);
        Run(*report);
        HandOverInBatches(*report, sizes, [this] { WaitIdle(); });
        const auto book = Finish(std::move(report));
        const xlsxtest::Dump after = xlsxtest::Read(lastShown_);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(book.Holds("_aDateSh1", i, Hour(5 - i).Text(0)));
            EXPECT_TRUE(book.Holds("_aG1", i, std::to_string(5 - i)));
            for (const auto& range : styled) {
                EXPECT_EQ(before.Style(templateBook.Cell(range)), after.Style(book.Cell(range, i)))
                    << range << "+" << i;
            }
        }
        EXPECT_TRUE(book.Holds("_aDateSh1", 5, ""));
        EXPECT_TRUE(hooks_.Boxes().empty()) << hooks_.Boxes().front();

        const xlsxtest::Parts parts = xlsxtest::ReadParts(lastShown_);
        ASSERT_TRUE(parts.ok) << parts.raw;
        using xlsxtest::Fact;
        EXPECT_EQ(1u, parts.facts.count(Fact({"CONTROL", "Архив", "Checkbox", "A34", "$B$35", ""})))
            << parts.raw;
        EXPECT_EQ(1u, parts.facts.count(Fact(
                          {"CONTROL", "Архив", "Drop", "E34", "'Архив'!$I$34", "$H$34:$H$37"})))
            << parts.raw;
        EXPECT_EQ("\"=[1]'Архив'!B31+'Архив'!B35\"", after.Value("Итоги, параметры!D20"));
        ASSERT_EQ(1u, after.names.count("Outside"));
        EXPECT_EQ("[1]'Архив'!$B$31", after.names.at("Outside"));
        hooks_.Clear();
    }
}

// Where rows truly cannot be made (a part of the sheet that cannot be read at all), the records
// that would need them are not written over the template row and the rows below; the user is
// told, and the rest of the report is still written.
TEST_F(AExcelManDPVTest, RowsThatCannotBeMadeAreReportedInsteadOfOverwritten) {
    ASSERT_EQ(0, xlsxtest::Run(xlsxtest::Quote(xlsxtest::Python()) + " " +
                               xlsxtest::Quote(xlsxtest::Script("tests/reports/xlsx_fixture.py")) +
                               " controls " + xlsxtest::Quote(dir_ / "DpvDetail.xltx") + " " +
                               xlsxtest::Quote(dir_ / "Broken.xltx") + " broken"));
    DeviceGeneration = 1;
    auto report = Make("Broken.xltx", 1, 2);
    Run(*report);
    HandOverInBatches(*report, {1, 2, 2}, [this] { WaitIdle(); });
    AAccumDPV totals;
    totals.NoData = 0;
    totals.V = {1.5, 2, 3, 4};
    report->SetTotals(totals);
    WaitIdle();
    AExcelMan::WaitPostedMessageBoxes();
    const auto boxes = hooks_.Boxes();
    const auto book = Finish(std::move(report));
    // The first record needed no new row; the others found none.
    EXPECT_TRUE(book.Holds("_aDateSh1", 0, Hour(1).Text(0)));
    EXPECT_TRUE(book.Holds("_aG1", 0, "1"));
    EXPECT_TRUE(book.Holds("_aDateSh1", 1, ""));
    EXPECT_TRUE(book.Holds("_V1", 0, "000001,500"));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Ошибка|Не удалось добавить строки на лист 1 книги по шаблону " +
                  (dir_ / "Broken.xltx") +
                  ": часть книги xl/drawings/vmlDrawing1.vml не читается. Записи, для "
                  "которых нет строк, на этот лист не внесены.",
              boxes[0]);
}
