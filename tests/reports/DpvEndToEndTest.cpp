// A whole archive read of a generation-0 flowmeter over a pseudo-terminal, from the device's
// requests to the files a user gets: the detailed workbook made from the shipped template with
// the header, the rows and the totals, the general workbook over the period records, and the two
// text reports, all read back (the workbooks with openpyxl).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/ADpv.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"
#include "reports/AExcelManDPV.h"
#include "reports/ReportReadBack.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimFlowmeter.h"

namespace {

const std::string kCatalogue = std::string(TELKORA_TEST_DIR) + "/device/fixtures/dpv_catalogue.txt";
const std::string kProgramFolder = std::string(TELKORA_BINARY_DIR) + "/app/";

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text = platform::Cp1251ToUtf8(bytes);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class Window : public platform::MessageTarget {
public:
    void OnPostedMessage(unsigned, std::intptr_t, std::intptr_t) override {}
};

TEST(DpvEndToEndTest, GenerationZeroHourlyReadToWorkbooksAndTextReports) {
    for (const char* name : {"DpvDetail.xltx", "DpvGeneral.xltx"})
        ASSERT_TRUE(std::filesystem::exists(kProgramFolder + name))
            << "the templates of the build's program folder (target templates) are missing";

    xlsxtest::TempDir dir;
    for (const char* name : {"DpvDetail.xltx", "DpvGeneral.xltx"})
        std::filesystem::copy_file(kProgramFolder + name, dir / name);
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::uint8_t savedGeneration = DeviceGeneration;
    const char savedSeparator = platform::DecimalSeparator();
    platform::SetDecimalSeparator(',');

    readback::ShownWorkbooks hooks;
    HookRecorder waits;  // sleeps return at once
    sim::Pty pty;
    RecordingLog exchangeLog;
    {
        std::ofstream(dir / "net.cfg", std::ios::binary).flush();
        ADeviceSet settings(dir / "net.cfg");
        settings.FileName.clear();
        settings.PortName = pty.SlavePath();
        settings.Retries = 1;
        settings.DpvDetailTemplate = "DpvDetail.xltx";
        settings.DpvGeneralTemplate = "DpvGeneral.xltx";

        DeviceGeneration = 0;
        sim::SimFlowmeter meter(pty.MasterFd(), kCatalogue, 0);
        meter.SetCounters(1000, 1001);
        meter.SetArchiveOption(0);  // hourly
        meter.SetTotal(1, 77, 0.5f);
        meter.SetTotal(2, 123456, 0.25f);
        meter.SetRunTime(1, 2.5f);
        meter.SetRunTime(2, 1000.0f);
        const float g1dog = 12.5f;
        sim::Bytes g1dogBytes(4);
        std::memcpy(g1dogBytes.data(), &g1dog, 4);
        meter.SetEntryBytes("G1dog", g1dogBytes);
        meter.SetEntryBytes("NAddr", {7});

        // 48 hourly records back from 1 March 2000, 23:00, over the leap day: G1 1.25 each, G2
        // counting up, fault counters 100 with a whole hour of time; the 31st record is one the
        // device does not hold, and the 2nd lost its time counter.
        AClock cursor(AClock::Hourly);
        cursor.Set(0, 3, 1, 23, 0);
        const AClock start = cursor;
        for (int i = 0; i < 48; ++i) {
            const sim::ArchiveDate date{0, cursor.Hour, cursor.Day, cursor.Month, cursor.Year};
            if (i == 30) {
                meter.SetMissing(date, 1);
            } else {
                meter.SetShortRecord(
                    date, {1.25f, float(i), 100, 100, std::uint16_t(i == 1 ? 0 : 269), 269});
            }
            cursor.Prev();
        }

        ActiveNet = new ANet(&settings, &exchangeLog);
        ADpv device(ActiveNet, &settings, kCatalogue);
        device.Head.Product = "DPV5LS v10100i";
        ASSERT_EQ(device.GetArchiveMode(), AClock::Hourly);
        device.ReadParamsFirst = true;
        device.RecordCount = 48;
        Window window;
        device.BeginArchiveRead(start, false, &window);
        cursor = start;
        for (int i = 0; i < 48; ++i) {
            ASSERT_TRUE(device.ReadArchiveRecord(cursor)) << i;
            cursor.Prev();
        }
        device.EndArchiveRead();
        EXPECT_EQ(device.ChannelMode, 2);
        EXPECT_TRUE(hooks.Boxes().empty());
        ReleaseActiveNet();
    }

    // --- the detailed workbook: header, 48 rows newest-read last, totals ---
    const auto shown = hooks.Shown();
    ASSERT_EQ(shown.size(), 2u);
    const readback::Workbook detail(shown[0]);
    ASSERT_TRUE(detail.Ok()) << detail.Raw();
    EXPECT_TRUE(detail.Holds("_Device", 0, "ДПВ5ЛС-1"));
    EXPECT_TRUE(detail.Holds("_Firmware", 0, "DPV5LS v10100i"));
    EXPECT_TRUE(detail.HoldsNumber("_G1dog", 12.5));
    EXPECT_TRUE(detail.HoldsNumber("_NAddr", 7));
    // Row r holds the record read 47 - r: the one read last stands on the template row.
    const auto row = [](int read) { return 47 - read; };
    EXPECT_TRUE(detail.Holds("_aDateSh1", row(0), "01.03.00  23:00"));
    EXPECT_TRUE(detail.Holds("_aG1", row(0), "0001,2500"));
    EXPECT_TRUE(detail.Holds("_aG2", row(0), "0000,0000"));
    // 100 counts of 13.38 s are 22 minutes.
    EXPECT_TRUE(detail.Holds("_aNSTime1", row(0), "0022"));
    // A time counter that lost the hour adds it: at most the whole hour.
    EXPECT_TRUE(detail.Holds("_aNSTime1", row(1), "0060"));
    EXPECT_TRUE(detail.Holds("_aNSTime2", row(1), "0022"));
    EXPECT_TRUE(detail.Holds("_aDateSh1", row(23), "01.03.00  00:00"));
    EXPECT_TRUE(detail.Holds("_aDateSh1", row(24), "29.02.00  23:00"));
    EXPECT_TRUE(detail.Holds("_aG2", row(24), "0024,0000"));
    EXPECT_TRUE(detail.Holds("_aDateSh1", row(30), "29.02.00  17:00"));
    EXPECT_TRUE(detail.Holds("_aG1", row(30), "Нет данных"));
    EXPECT_TRUE(detail.Holds("_aNSTime1", row(30), "Нет данных"));
    EXPECT_TRUE(detail.Holds("_aDateSh1", row(47), "29.02.00  00:00"));
    EXPECT_TRUE(detail.Holds("_aG2", row(47), "0047,0000"));
    EXPECT_TRUE(detail.Holds("_aDateSh1", 48, ""));
    EXPECT_TRUE(detail.Holds("_V1", 0, "000077,500"));
    EXPECT_TRUE(detail.Holds("_Tr1", 0, "00002,5"));
    EXPECT_TRUE(detail.Holds("_V2", 0, "123456,250"));
    EXPECT_TRUE(detail.Holds("_Tr2", 0, "01000,0"));

    // --- the general workbook: the two days, their sums and fault minutes ---
    const readback::Workbook general(shown[1]);
    ASSERT_TRUE(general.Ok()) << general.Raw();
    EXPECT_TRUE(general.Holds("_aDateSh1", 1, "01.03.00  23:00"));
    EXPECT_TRUE(general.Holds("_aG1", 1, "0030,0000"));
    EXPECT_TRUE(general.Holds("_aG2", 1, "0276,0000"));
    // 2400 counts are 535 minutes; the day's time counter falls short by 60 minutes for the
    // record whose counter stood still, and those are fault minutes too.
    EXPECT_TRUE(general.Holds("_aNSTime1", 1, "0595"));
    EXPECT_TRUE(general.Holds("_aNSTime2", 1, "0535"));
    EXPECT_TRUE(general.Holds("_aDateSh1", 0, "29.02.00  23:00"));
    EXPECT_TRUE(general.Holds("_aG1", 0, "0028,7500"));
    EXPECT_TRUE(general.Holds("_aG2", 0, "0822,0000"));
    // 23 records present: 513 fault minutes and the missing hour.
    EXPECT_TRUE(general.Holds("_aNSTime1", 0, "0573"));
    EXPECT_TRUE(general.Holds("_aDateSh1", 2, ""));
    EXPECT_TRUE(general.Holds("_V1", 0, "000077,500"));
    EXPECT_TRUE(general.Holds("_Tr2", 0, "01000,0"));

    // --- the text reports ---
    const auto hour = ReadLines(dir / "lmrhour_Flows.txt");
    ASSERT_EQ(hour.size(), 50u);
    EXPECT_EQ(hour[0], "Дата     Время   Объем  V1      Объем V2        Отказ 1  Отказ 2");
    EXPECT_EQ(hour[1], std::string(82, '-'));
    EXPECT_EQ(hour[2], "01.03.00  23:00>  0001,250 м3    0000,000 м3    0020 м   0020 м   ");
    EXPECT_EQ(hour[3], "01.03.00  22:00>  0001,250 м3    0001,000 м3    0080 м   0020 м   ");
    EXPECT_EQ(hour[32], "29.02.00  17:00>  Нет данных     Нет данных     Нет дан Нет дан ");
    EXPECT_EQ(hour[49], "29.02.00  00:00>  0001,250 м3    0047,000 м3    0020 м   0020 м   ");

    const auto plus = ReadLines(dir / "lmrplus_Flows.txt");
    ASSERT_EQ(plus.size(), 4u);
    EXPECT_EQ(plus[2], "01.03.00  23:00>  0030,000 м3    0276,000 м3    0540 м   0480 м   ");
    EXPECT_EQ(plus[3], "29.02.00  23:00>  0028,750 м3    0822,000 м3    0520 м   0520 м   ");

    DeviceGeneration = savedGeneration;
    platform::SetDecimalSeparator(savedSeparator);
    ExcelTemplatePath.clear();
    std::filesystem::current_path(previousFolder);
}

}  // namespace
