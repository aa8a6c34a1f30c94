// The heat meter's report thread on the real detailed-archive template, read back with openpyxl.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/AValueType.h"
#include "link/ACOMSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "platform/NumberText.h"
#include "reports/AExcelManLMR.h"
#include "reports/ReportReadBack.h"

namespace {

const std::string NoData = "Нет данных";

// Counts the progress messages a report posts (from its own thread).
class ProgressCounter : public platform::MessageTarget {
public:
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_REPORTPROGRESS && wParam == 20 && lParam == 0)
            ++steps;
        else
            ++other;
    }
    std::atomic<int> steps{0}, other{0};
};

AClock Hour(int day, int hour) {
    AClock clock(AClock::Hourly);
    clock.Set(15, 3, std::uint8_t(day), std::uint8_t(hour), 0);
    return clock;
}

// Record k of a run: flow and mass k, at its own hour.
AEggLMR Numbered(int k) {
    AEggDataLMR data;
    data.G1 = float(k);
    data.Gm1 = float(k);
    return AEggLMR(data, Hour(1 + k / 24, k % 24));
}

class AExcelManLMRTest : public readback::ReportThreadTest {
protected:
    void SetUp() override {
        ReportThreadTest::SetUp();
        ExcelTemplatePath = dir_ / "LmrDetail.xltx";
    }

    std::unique_ptr<AExcelManLMR> Start() {
        auto report = std::make_unique<AExcelManLMR>("LmrDetail.xltx");
        report->ProgressWindow = &progress_;
        report->Resume();
        EXPECT_TRUE(made_->WaitFor(20000));
        return report;
    }
    ProgressCounter progress_;
};

// Every batch is written on the template row after the rows written so far were pushed down, so
// both sheets list the records in the reverse of the hand-over order, whatever the batches were.
TEST_F(AExcelManLMRTest, BatchesListTheRecordsNewestOnTheTemplateRowOnBothSheets) {
    const std::vector<std::vector<int>> splits{{1}, {3, 2}, {1, 1, 1}, {2, 4, 1}};
    for (const auto& split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        std::vector<AEggLMR> records;
        auto report = Start();
        for (const int size : split) {
            for (int i = 0; i < size; ++i) {
                records.push_back(Numbered(int(records.size()) + 1));
                report->AddRecord(records.back().Data, records.back().Position);
            }
            WaitIdle();
        }
        const auto book = Finish(std::move(report));
        const int n = int(records.size());
        for (int i = 0; i < n; ++i) {
            const AEggLMR& r = records[std::size_t(n - 1 - i)];
            EXPECT_TRUE(book.Holds("_aDateSh1", i, r.Position.Text(0)));
            EXPECT_TRUE(book.Holds("_aDateSh2", i, r.Position.Text(0)));
            EXPECT_TRUE(book.Holds("_aG1", i, std::to_string(n - i)));
            EXPECT_TRUE(book.Holds("_aGm1", i, std::to_string(n - i)));
        }
        // No row more than there are records, on either sheet: the sheet's used range ends on
        // the last record's row (a blank copy of the template row would still extend it).
        EXPECT_TRUE(book.Holds("_aDateSh1", n, ""));
        EXPECT_TRUE(book.Holds("_aDateSh2", n, ""));
        const xlsxtest::Dump dump = xlsxtest::Read(hooks_.Shown().back());
        const auto lastRow = [](const std::string& cell) {
            const std::size_t digits = cell.find_last_not_of("0123456789") + 1;
            return std::stoi(cell.substr(digits));
        };
        for (const char* name : {"_aDateSh1", "_aDateSh2"}) {
            const std::string last = book.Cell(name, n - 1);
            const std::string sheet = last.substr(0, last.find('!'));
            ASSERT_EQ(dump.dimensions.count(sheet), 1u) << sheet;
            EXPECT_EQ(lastRow(dump.dimensions.at(sheet)), lastRow(last)) << name;
        }
        hooks_.Clear();
    }
}

// The text of every column for a table of raw values, in both decimal separators, with the
// fault time of generation 0 (half-minutes) and of later generations, and scales other than the
// defaults.
TEST_F(AExcelManLMRTest, EveryColumnShowsItsValueInItsPattern) {
    AEggDataLMR a;
    a.G1 = 1.5f, a.G2 = 12.34567f, a.G3 = -3.25f, a.G4 = 0, a.G5 = 9999.5f, a.G6 = 0.00004f;
    a.T1 = 65535, a.T2 = 60000, a.T3 = 32768, a.T4 = 1000;
    a.Tx = 255, a.Tatmo = 0;
    a.P1 = 65535, a.P2 = 60026, a.P3 = 40960, a.P4 = 12345;
    a.Gm1 = 2.25f, a.Gm2 = 0.5f, a.Gm3 = 1, a.Gm4 = 20, a.Gm5 = 300, a.Gm6 = 4000;
    a.E1 = 123.4567f, a.E2 = 0;
    a.NSTime = 3;
    a.NSHigh = 1, a.NSLow = 0;  // bit 16 only
    AEggDataLMR b;
    b.Tx = 0, b.Tatmo = 128;
    b.NSTime = 7;
    b.NSLow = 5;
    AEggDataLMR c;
    c.MarkNoData();
    c.T1 = 65535;  // not shown: the record holds no data

    struct Config {
        char separator;
        std::uint8_t generation;
        float temperatureScale, pressureScale;
        std::vector<std::string> t, p;  // the texts of a's temperatures and pressures
        std::string faultA, faultB;
    };
    const Config configs[] = {
        {',',
         0,
         151,
         1.6f,
         {"151.00", "138.25", "075.50", "002.30"},
         {"1.600", "1.466", "1.000", "0.301"},
         "0002",
         "0004"},
        {'.',
         1,
         200,
         2.5f,
         {"200.00", "183.11", "100.00", "003.05"},
         {"2.500", "2.290", "1.563", "0.471"},
         "0003",
         "0007"},
    };
    for (const Config& config : configs) {
        SCOPED_TRACE(config.separator);
        platform::SetDecimalSeparator(config.separator);
        DeviceGeneration = config.generation;
        TemperatureScale = config.temperatureScale;
        PressureScale = config.pressureScale;
        const auto local = [&](std::string text) {
            std::replace(text.begin(), text.end(), '.', config.separator);
            return text;
        };
        progress_.steps = 0;

        const AClock at[] = {Hour(5, 1), Hour(5, 2), Hour(5, 3)};
        auto report = Start();
        report->AddRecord(a, at[0]);
        report->AddRecord(b, at[1]);
        report->AddRecord(c, at[2]);
        const auto book = Finish(std::move(report));

        // Hand-over order a, b, c: c on the template row, a two rows below it.
        const std::vector<std::pair<std::string, std::string>> rowA{
            {"_aDateSh1", at[0].Text(0)},  {"_aDateSh2", at[0].Text(0)},
            {"_aG1", local("0001.5000")},  {"_aG2", local("0012.3457")},
            {"_aG3", local("-0003.2500")}, {"_aG4", local("0000.0000")},
            {"_aG5", local("9999.5000")},  {"_aG6", local("0000.0000")},
            {"_aT1", local(config.t[0])},  {"_aT2", local(config.t[1])},
            {"_aT3", local(config.t[2])},  {"_aT4", local(config.t[3])},
            {"_aTx", local("025.50")},     {"_aTatmo", local("-050.00")},
            {"_aP1", local(config.p[0])},  {"_aP2", local(config.p[1])},
            {"_aP3", local(config.p[2])},  {"_aP4", local(config.p[3])},
            {"_aGm1", local("0002.2500")}, {"_aGm2", local("0000.5000")},
            {"_aGm3", local("0001.0000")}, {"_aGm4", local("0020.0000")},
            {"_aGm5", local("0300.0000")}, {"_aGm6", local("4000.0000")},
            {"_aE1", local("0123.4567")},  {"_aE2", local("0000.0000")},
            {"_aNSTime1", config.faultA},  {"_aNS1", StateBitsText(1u << 16)},
        };
        ASSERT_EQ(rowA.size(), 28u);
        for (const auto& [range, text] : rowA)
            EXPECT_TRUE(book.Holds(range, 2, text));

        EXPECT_TRUE(book.Holds("_aTx", 1, local("000.00")));
        EXPECT_TRUE(book.Holds("_aTatmo", 1, local("000.00")));
        EXPECT_TRUE(book.Holds("_aNSTime1", 1, config.faultB));
        EXPECT_TRUE(book.Holds("_aNS1", 1, StateBitsText(5)));
        EXPECT_TRUE(book.Holds("_aG1", 1, local("0000.0000")));

        // The record without data keeps its dates and shows the no-data text everywhere else.
        for (const auto& [range, text] : rowA) {
            const bool date = range.rfind("_aDateSh", 0) == 0;
            EXPECT_TRUE(book.Holds(range, 0, date ? at[2].Text(0) : NoData));
        }
        // 28 writes per record: 84 writes, one progress message per 20.
        EXPECT_EQ(progress_.steps, 4);
        EXPECT_EQ(progress_.other, 0);
        hooks_.Clear();
    }
}

// Totals and header from the thread's copies of what was handed over; the workbook is saved
// under the save name (as an Office Open XML package) and that file is shown.
TEST_F(AExcelManLMRTest, TotalsAndHeaderFillTheirCells) {
    AAccumLMR totals;
    totals.NoData = 0;
    for (int i = 0; i < 6; ++i) {
        totals.V[i] = 1000 * (i + 1) + 0.125;  // 001000.125 ...
        totals.M[i] = 123456.7895 + i;         // rounds up at the third decimal
    }
    totals.E = {0.0004, 0.0005, 999999.999, 42};
    totals.Tr = {12.34, 0.05, 99999.94, 7};

    ADeviceHead head;
    head.Maker = "Maker";
    head.Product = "LMR-1 v2.10i";
    head.SerialNumber = 12345;
    head.Begin = AClock(AClock::Monthly);
    head.Begin.Set(15, 1, 1, 0, 0);
    head.End = AClock(AClock::Monthly);
    head.End.Set(15, 3, 1, 0, 0);
    head.Th = 4.5f;
    head.Limits = {1.5f, 2.5f, 0.4f, 0.125f, 3.5f, 4.5f, 0.06f, 0.375f};
    head.Scheme = 3;
    head.Clock = {10, 20, 30, 5, 3, 7};

    platform::SetDecimalSeparator(',');
    auto report = Start();
    report->SetSaveName(dir_ / "report.xls");
    report->SetDeviceHead(head);
    report->SetTotals(totals);
    WaitIdle();
    const auto book = Finish(std::move(report));
    EXPECT_EQ(hooks_.Shown(), std::vector<std::string>{dir_ / "report.xlsx"});

    for (int i = 0; i < 6; ++i) {
        const std::string k = std::to_string(i + 1);
        EXPECT_TRUE(book.Holds("_V" + k, 0, std::to_string(1000 * (i + 1)) + ",125"));
        EXPECT_TRUE(book.Holds("_M" + k, 0, std::to_string(123456 + i) + ",790"));
    }
    EXPECT_TRUE(book.Holds("_E1", 0, "000000,000"));
    EXPECT_TRUE(book.Holds("_E2", 0, "000000,001"));
    EXPECT_TRUE(book.Holds("_E3", 0, "999999,999"));
    EXPECT_TRUE(book.Holds("_E4", 0, "000042,000"));
    EXPECT_TRUE(book.Holds("_Tr1", 0, "00012,3"));
    EXPECT_TRUE(book.Holds("_Tr2", 0, "00000,1"));
    EXPECT_TRUE(book.Holds("_Tr3", 0, "99999,9"));
    EXPECT_TRUE(book.Holds("_Tr4", 0, "00007,0"));

    EXPECT_TRUE(book.Holds("_aDevice", 0, "ЛМР-1"));
    EXPECT_TRUE(book.HoldsNumber("_aSerialNo", 12345));
    EXPECT_TRUE(book.Holds("_aFirmware", 0, "LMR-1 v2.10i"));
    EXPECT_TRUE(book.Holds("_aBeginDate", 0, "01.01.15"));
    EXPECT_TRUE(book.Holds("_aEndDate", 0, "01.03.15"));
    // Each limit is a float and shows as the shortest decimal that reads back as that float.
    const std::pair<const char*, const char*> limits[] = {
        {"_aG1max", "1.5"}, {"_aG2max", "2.5"}, {"_aG1min", "0.4"},  {"_aG2min", "0.125"},
        {"_aG3max", "3.5"}, {"_aG4max", "4.5"}, {"_aG3min", "0.06"}, {"_aG4min", "0.375"}};
    for (const auto& [range, text] : limits)
        EXPECT_EQ(text, book.Json(range)) << range;
    EXPECT_TRUE(book.HoldsNumber("_aSchm", 3));
    EXPECT_TRUE(book.HoldsNumber("_Tx", 4.5));
    EXPECT_TRUE(book.Holds("_aTypeArc", 0, "о месячных "));
    EXPECT_TRUE(book.Holds("_aCurrentTime", 0, "05.03.07"));
    // 20 totals and 17 header cells: 37 writes, one progress message.
    EXPECT_EQ(progress_.steps, 1);
}

// Totals that were never read show the no-data text in all twenty cells; the header is written
// as usual, and a begin cursor of a kind without a name gives an empty kind text.
TEST_F(AExcelManLMRTest, TotalsWithoutDataAndAnUnknownArchiveKind) {
    ADeviceHead head;
    head.Begin = AClock(9);
    head.SerialNumber = 7;
    auto report = Start();
    report->SetDeviceHead(head);
    report->SetTotals(AAccumLMR());
    const auto book = Finish(std::move(report));
    for (const char* prefix : {"_V", "_M"}) {
        for (int i = 1; i <= 6; ++i)
            EXPECT_TRUE(book.Holds(prefix + std::to_string(i), 0, NoData));
    }
    for (const char* prefix : {"_E", "_Tr"}) {
        for (int i = 1; i <= 4; ++i)
            EXPECT_TRUE(book.Holds(prefix + std::to_string(i), 0, NoData));
    }
    EXPECT_TRUE(book.HoldsNumber("_aSerialNo", 7));
    EXPECT_TRUE(book.Holds("_aTypeArc", 0, ""));
    EXPECT_TRUE(book.Holds("_aBeginDate", 0, ""));
    EXPECT_TRUE(book.Holds("_aCurrentTime", 0, "00.00.00"));
}

// The reading side waits for the idle event after every hand-over; an identity block handed over
// on its own (it waits for the totals to be written) must not leave the report taken for busy.
TEST_F(AExcelManLMRTest, AnIdentityBlockOnItsOwnIsFollowedByTheIdleEvent) {
    auto report = Start();
    report->AddRecord(Numbered(1).Data, Numbered(1).Position);
    WaitIdle();
    ADeviceHead head;
    head.SerialNumber = 4321;
    report->SetDeviceHead(head);
    WaitIdle();
    AAccumLMR totals;
    totals.NoData = 0;
    report->SetTotals(totals);
    WaitIdle();
    const auto book = Finish(std::move(report));
    EXPECT_TRUE(book.HoldsNumber("_aSerialNo", 4321));
    EXPECT_TRUE(book.Holds("_aG1", 0, "1"));
}

// Totals handed over while the previous totals are being written are written too: the pending
// flag was cleared when the first totals were taken, not after they were written.
TEST_F(AExcelManLMRTest, TotalsHandedOverDuringAWriteAreNotLost) {
    // The 20th write, the last totals cell, posts the first progress message: the thread stops
    // there until the second totals have been handed over.
    readback::FirstPostHold hold;
    AAccumLMR first, second;
    first.NoData = second.NoData = 0;
    first.V[0] = 1;
    second.V[0] = 2;
    auto report = Start();
    report->SetTotals(first);
    ASSERT_TRUE(hold.WaitReached());
    report->SetTotals(second);
    // Work is in hand: the reading side must not take the thread for idle.
    EXPECT_FALSE(idle_->IsSet());
    hold.Release();
    WaitIdle();
    const auto book = Finish(std::move(report));
    EXPECT_TRUE(book.Holds("_V1", 0, "000002,000"));
}

// Queued values are applied after every row, total and header cell, the last queued first: a
// queued value replaces the thread's own, and of two for one range the one queued first stays.
TEST_F(AExcelManLMRTest, QueuedValuesAreWrittenLastLastQueuedFirst) {
    auto report = Start();
    report->QueueText("_V1", "queued");
    report->QueueInt("_aSchm", 1);
    report->QueueInt("_aSchm", 2);
    report->QueueFloat("_Th", 36.6);
    report->SetDeviceHead(ADeviceHead());
    report->SetTotals(AAccumLMR());
    const auto book = Finish(std::move(report));
    EXPECT_TRUE(book.Holds("_V1", 0, "queued"));
    EXPECT_TRUE(book.HoldsNumber("_aSchm", 1));
    EXPECT_TRUE(book.HoldsNumber("_Th", 36.6));
    EXPECT_TRUE(book.Holds("_M1", 0, NoData));
}

// A template that does not open: one message box, both events set at once and the idle event
// left set by later hand-overs, nothing written, saved or shown.
TEST_F(AExcelManLMRTest, FailedOpenSignalsBothEventsAndWritesNothing) {
    ExcelTemplatePath = dir_ / "missing.xltx";
    // Whatever an earlier report left set, a new one starts neither made nor idle.
    made_->Set();
    idle_->Set();
    auto report = std::make_unique<AExcelManLMR>("missing.xltx");
    EXPECT_FALSE(made_->IsSet());
    EXPECT_FALSE(idle_->IsSet());
    report->SetSaveName(dir_ / "report.xls");
    report->AddRecord(Numbered(1).Data, Numbered(1).Position);  // before the open: freed unwritten
    report->Resume();
    ASSERT_TRUE(made_->WaitFor(20000));
    ASSERT_TRUE(idle_->WaitFor(20000));
    report->AddRecord(Numbered(2).Data, Numbered(2).Position);
    report->SetDeviceHead(ADeviceHead());
    report->SetTotals(AAccumLMR());
    report->QueueText("_V1", "queued");
    EXPECT_TRUE(idle_->IsSet());
    report->Terminate();
    report->WaitFor();
    report.reset();
    AExcelMan::WaitPostedMessageBoxes();

    EXPECT_EQ(hooks_.Boxes(), std::vector<std::string>{"Ошибка открытия книги Microsoft Excel!|" +
                                                       ExcelTemplatePath});
    EXPECT_TRUE(hooks_.Shown().empty());
    EXPECT_EQ(dir_.Files(), (std::vector<std::string>{"DpvDetail.xltx", "DpvGeneral.xltx",
                                                      "LmrDetail.xltx", "LmrGeneral.xltx"}));
}

// Hand-overs as fast as the reading side can make them, single records and lists, totals in
// between, and the end requested at once after the last: every record lands in its row in
// reverse order, the last totals are the ones shown, and the thread ends.
TEST_F(AExcelManLMRTest, HandOverStressEndsWithEverythingWritten) {
    constexpr int kRecords = 240;
    std::vector<AEggLMR> records;
    for (int k = 1; k <= kRecords; ++k)
        records.push_back(Numbered(k));
    auto report = Start();
    AAccumLMR totals;
    totals.NoData = 0;
    for (int k = 0; k < kRecords;) {
        if (k % 37 == 0) {
            const int count = std::min(5, kRecords - k);
            report->AddRecords(
                std::span<const AEggLMR>(records).subspan(std::size_t(k), std::size_t(count)));
            k += count;
        } else {
            report->AddRecord(records[std::size_t(k)].Data, records[std::size_t(k)].Position);
            ++k;
        }
        if (k % 50 == 0) {
            totals.V[0] = k;
            report->SetTotals(totals);
        }
    }
    totals.V[0] = 999;
    report->SetTotals(totals);
    const auto book = Finish(std::move(report));
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_TRUE(book.Holds("_aG1", i, std::to_string(kRecords - i)));
        EXPECT_TRUE(
            book.Holds("_aDateSh2", i, records[std::size_t(kRecords - 1 - i)].Position.Text(0)));
    }
    EXPECT_TRUE(book.Holds("_aDateSh1", kRecords, ""));
    EXPECT_TRUE(book.Holds("_V1", 0, "000999,000"));
}

}  // namespace
