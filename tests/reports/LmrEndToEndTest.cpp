// One heat-meter archive read end to end: a simulated generation-1 heat meter on a
// pseudo-terminal, the device with its real report thread on the detailed-archive template that
// the build ships, and the text reports; the workbook is read back with openpyxl and the text
// files byte by byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/ALmr.h"
#include "device/AValueType.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"
#include "reports/AExcelMan.h"
#include "reports/ReportReadBack.h"
#include "reports/XlsxTestSupport.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimHeatMeter.h"

namespace {

// Reads the whole file as bytes, so the CR LF pairs reach SplitLines as written, and only then
// converts from code page 1251. A file that does not exist gives an empty string, which shows up
// later as a wrong line count.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::Cp1251ToUtf8(bytes);
}

// Cuts at each CR LF and leaves the pairs out of the result. Text after the last pair is not
// returned but fails the expectation; an empty text gives no lines and passes.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "a line without CR LF at the end";
    return lines;
}

TEST(LmrEndToEndTest, HourlyReadFillsTheShippedWorkbookAndTheTextReports) {
    const std::string shipped = std::string(TELKORA_BINARY_DIR) + "/app/LmrDetail.xltx";
    ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped << ": build the templates target";

    HookRecorder hooks;
    readback::ShownWorkbooks books;
    xlsxtest::TempDir folder;
    std::filesystem::copy_file(shipped, folder / "LmrDetail.xltx");
    // What the read changes of the program's state is put back however the test ends.
    struct Restore {
        std::filesystem::path folder = std::filesystem::current_path();
        char separator = platform::DecimalSeparator();
        std::uint8_t generation = DeviceGeneration;
        ~Restore() {
            ReleaseActiveNet();
            DeviceGeneration = generation;
            platform::SetDecimalSeparator(separator);
            std::filesystem::current_path(folder);
        }
    } restore;
    std::filesystem::current_path(folder.path());
    platform::SetDecimalSeparator(',');
    DeviceGeneration = 1;

    {
        std::ofstream cfg(folder / "net.cfg", std::ios::binary);
        for (const char* line : {"COM1", "RS232", "9600", "", "1", "", "0", "0", "3", "RTU", "0",
                                 "", "", "", "", "1", "SavBeLo", "2", "151"})
            cfg << line << "\r\n";
    }
    auto settings = std::make_unique<ADeviceSet>(folder / "net.cfg");
    settings->LmrDetailTemplate = "LmrDetail.xltx";
    // The settings file sets the scales; these are the defaults.
    PressureScale = 1.6f;
    TemperatureScale = 151;
    sim::Pty pty;
    settings->PortName = pty.SlavePath();
    sim::SimHeatMeter meter(
        pty.MasterFd(), std::string(TELKORA_TEST_DIR) + "/device/fixtures/lmr_catalogue.txt", 1);
    RecordingLog log;
    ActiveNet = new ANet(settings.get(), &log);
    auto device = std::make_unique<ALmr>(
        ActiveNet, settings.get(),
        std::string(TELKORA_TEST_DIR) + "/device/fixtures/lmr_catalogue.txt");

    // 26 hours back from 1 March 2016 01:00 into the leap day; the third is not held.
    AClock newest(AClock::Hourly);
    newest.Set(16, 3, 1, 1, 0);
    std::vector<sim::HeatRecord> sent;
    AClock c = newest;
    for (int i = 0; i < 26; ++i, c.Prev()) {
        sim::HeatRecord r;
        r.G[0] = 1.25f + float(i);
        r.G[5] = 0.5f;
        r.T[0] = 32768;
        r.P[0] = 65535;
        r.Tx = std::uint8_t(200 + i);
        r.Tatmo = 0;
        r.Gm[0] = 10 * float(i);
        r.E1 = 0.125f;
        r.NSTime = std::uint16_t(2 * i + 1);
        r.NSHigh = 1;
        const sim::ArchiveDate date{c.Minute, c.Hour, c.Day, c.Month, c.Year};
        if (i == 2)
            meter.SetMissing(1, date);
        else
            meter.SetRecord(1, date, r);
        sent.push_back(r);
    }
    meter.SetTotal("V1", 1234, 0.5f);
    meter.SetTotal("E4", 7, 0.0625f);
    meter.SetRunTime("Tr2", 90);                          // minutes
    meter.SetEntryBytes("Th", {0x00, 0x00, 0x20, 0x41});  // 10.0f
    meter.SetEntryBytes("G1min", {0xCD, 0xCC, 0xCC, 0x3E});  // 0.4f
    meter.SetEntryBytes("G5min", {0x8F, 0xC2, 0x75, 0x3D});  // 0.06f
    const std::vector<std::uint8_t> graph{0, 1, 3, 7, 23, 50, 99, 128, 200, 201, 254, 255};
    meter.SetEntryBytes("tg", graph);

    device->Head.Product = "LMR-1 2105i3";
    device->Head.SerialNumber = 777;
    device->Head.Begin = newest - 25;
    device->Head.End = newest;
    device->Head.Clock = {0, 30, 12, 5, 3, 16};
    device->ReadParamsFirst = true;
    device->ArchiveKind = AClock::Hourly;
    device->RecordCount = 26;
    device->BeginArchiveRead(newest, false, nullptr);
    c = newest;
    int read = 0;
    for (; read < 26 && device->ReadArchiveRecord(c); ++read)
        c.Prev();
    device->EndArchiveRead();
    EXPECT_EQ(read, 26);
    AExcelMan::WaitPostedMessageBoxes();
    EXPECT_TRUE(books.Boxes().empty()) << books.Boxes().front();

    // The workbook lists the records in the reverse of the reading order, the oldest on the
    // template row, every column in its pattern.
    ASSERT_EQ(books.Shown().size(), 1u);
    const readback::Workbook book(books.Shown()[0]);
    ASSERT_TRUE(book.Ok()) << book.Raw();
    const auto& records = device->Records;
    ASSERT_EQ(records.size(), 26u);
    for (int row = 0; row < 26; ++row) {
        SCOPED_TRACE(row);
        const AEggLMR& r = records[std::size_t(25 - row)];
        const int i = 25 - row;
        EXPECT_TRUE(book.Holds("_aDateSh1", row, r.Position.Text(0)));
        EXPECT_TRUE(book.Holds("_aDateSh2", row, r.Position.Text(0)));
        if (i == 2) {
            EXPECT_TRUE(book.Holds("_aG1", row, "Нет данных"));
            EXPECT_TRUE(book.Holds("_aNS1", row, "Нет данных"));
            continue;
        }
        EXPECT_TRUE(book.Holds("_aG1", row, platform::FormatFloat("0000.0000", 1.25 + i)));
        EXPECT_TRUE(book.Holds("_aG6", row, "0000,5000"));
        EXPECT_TRUE(book.Holds("_aT1", row, "075,50"));
        EXPECT_TRUE(book.Holds("_aP1", row, "1,600"));
        EXPECT_TRUE(book.Holds("_aTx", row, platform::FormatFloat("000.00", (200 + i) * 0.1)));
        EXPECT_TRUE(book.Holds("_aTatmo", row, "-050,00"));
        EXPECT_TRUE(book.Holds("_aGm1", row, platform::FormatFloat("0000.0000", 10.0 * i)));
        EXPECT_TRUE(book.Holds("_aE1", row, "0000,1250"));
        // Halved on receipt: 2i + 1 becomes i.
        EXPECT_TRUE(book.Holds("_aNSTime1", row, platform::FormatFloat("0000", i)));
        EXPECT_TRUE(book.Holds("_aNS1", row, StateBitsText(1u << 16)));
    }
    EXPECT_TRUE(book.Holds("_aDateSh1", 26, ""));
    // Totals, header and the values of the header pass.
    EXPECT_TRUE(book.Holds("_V1", 0, "001234,500"));
    EXPECT_TRUE(book.Holds("_E4", 0, "000007,063"));
    EXPECT_TRUE(book.Holds("_Tr2", 0, "00001,5"));
    EXPECT_TRUE(book.Holds("_aDevice", 0, "ЛМР-1"));
    EXPECT_TRUE(book.HoldsNumber("_aSerialNo", 777));
    EXPECT_TRUE(book.Holds("_aBeginDate", 0, "29/02/16(00:00)"));
    EXPECT_TRUE(book.Holds("_aEndDate", 0, "01/03/16(01:00)"));
    EXPECT_TRUE(book.Holds("_aTypeArc", 0, "о часовых "));
    EXPECT_TRUE(book.Holds("_aCurrentTime", 0, "05.03.16"));
    EXPECT_TRUE(book.Holds("_Device", 0, "ЛМР-1"));
    EXPECT_TRUE(book.HoldsNumber("_SerialNo", 777));
    EXPECT_TRUE(book.Holds("_Firmware", 0, "LMR-1 2105i3"));
    EXPECT_TRUE(book.HoldsNumber("_Th", 10));
    // A float parameter shows as the shortest decimal of the float, not of its double.
    EXPECT_EQ("0.4", book.Json("_G1min"));
    EXPECT_EQ("0.06", book.Json("_G5min"));
    for (std::size_t k = 0; k < graph.size(); ++k) {
        EXPECT_TRUE(book.HoldsNumber("_tg" + std::to_string(k + 1), graph[k] * 0.1))
            << book.Json("_tg" + std::to_string(k + 1));
    }

    // The text reports: one line per record in reading order (two in the energy file).
    const auto flows = SplitLines(ReadText(folder / "lmrminus_Flows.txt"));
    const auto energy = SplitLines(ReadText(folder / "lmrminus_Energy.txt"));
    const auto temps = SplitLines(ReadText(folder / "lmrminus_TempPress.txt"));
    ASSERT_EQ(flows.size(), 26u);
    ASSERT_EQ(energy.size(), 52u);
    ASSERT_EQ(temps.size(), 26u);
    EXPECT_EQ(flows[0], "01.03.16  01:00> 0001,25  0000,00  0000,00  0000,00  0000,00  0000,50  ");
    EXPECT_EQ(flows[2], std::string("29.02.16  23:00> ") +
                            "НетДанныхНетДанныхНетДанныхНетДанныхНетДанныхНетДанных");
    EXPECT_EQ(temps[1].substr(0, 31), "01.03.16  00:00> 075,50 000,00 ");
    EXPECT_EQ(energy[2], "01.03.16  00:00> 000,125 000,000 ");
    EXPECT_EQ(energy[3], "01.03.16  00:00> 000001 000001 ");
    EXPECT_EQ(flows[25].substr(0, 17), "29.02.16  00:00> ");
    EXPECT_EQ(SplitLines(ReadText(folder / "lmrminus_Mass.txt")).size(), 26u);
    EXPECT_FALSE(std::filesystem::exists(folder / "lmrplus_Flows.txt"));

    device.reset();
    ReleaseActiveNet();  // before the settings it points to
    meter.Stop();
}

}  // namespace
