// The heat meter's four text files, byte for byte against golden files in code page 1251.

#include <bit>
#include <filesystem>
#include <vector>

#include "TextReportFixture.h"
#include "link/ACOMSet.h"
#include "reports/ATextReportFile.h"
#include "reports/NotepadManLMR.h"

namespace {

const char* const kSuffixes[] = {"_Flows.txt", "_TempPress.txt", "_Mass.txt", "_Energy.txt"};

// Normal values, values on a rounding half, negative and over-wide values, the ends of the raw
// temperature and pressure ranges, a record without data, and a monthly position.
std::vector<AEggLMR> SampleRecords() {
    std::vector<AEggLMR> records;

    AEggDataLMR a;
    a.G1 = 12.345f;
    a.G2 = 0.125f;  // a half: rounds away from zero
    a.G3 = -1.5f;
    a.G4 = 123456.78f;  // wider than the pattern
    a.G5 = 0;
    a.G6 = 9999.994f;
    a.T1 = 0;
    a.T2 = 65535;
    a.T3 = 32768;
    a.T4 = 65533;  // 150.995...: the divisor 65535 rounds up, 65536 would not
    a.P1 = 0;
    a.P2 = 65535;
    a.P3 = 20480;
    a.P4 = 65515;  // 1.59951...: likewise
    a.NSTime = 7;  // half-minutes: 3.5 shows as 4
    a.Gm1 = 1.005f;
    a.Gm2 = -0.006f;
    a.Gm3 = 250;
    a.Gm4 = 3.14159f;
    a.Gm5 = 42.5f;
    a.Gm6 = 0.5f;
    a.E1 = 0.0625f;
    a.E2 = -12.3456f;
    records.emplace_back(a, At(1, 15, 3, 26, 14, 0));

    AEggDataLMR none;
    none.MarkNoData();
    none.NSTime = 120;
    records.emplace_back(none, At(1, 15, 3, 26, 13, 0));

    AEggDataLMR b;
    b.G1 = 1;
    b.T1 = 434;  // 434 / 65535 * 151 = 0.99998...
    b.P1 = 65534;
    b.NSTime = 65535;
    b.E1 = 999.9995f;
    records.emplace_back(b, At(0, 15, 3, 26, 14, 6));

    AEggDataLMR c;
    c.G6 = 2.5f;
    c.NSTime = 1;  // half a minute: rounds up to 1
    records.emplace_back(c, At(3, 99, 12, 1, 0, 0));
    return records;
}

}  // namespace

TEST_F(TextReportTest, HeatMeterFilesMatchGoldenInBothDecimalSeparators) {
    PressureScale = 1.6f;
    TemperatureScale = 151;
    DeviceGeneration = 0;
    const std::vector<AEggLMR> records = SampleRecords();
    for (const char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        SaveLmrTextReport(records, "lmrminus", Folder());
        const std::string golden = separator == ',' ? "lmr_comma" : "lmr_point";
        for (const char* suffix : kSuffixes) {
            EXPECT_EQ(Output(std::string("lmrminus") + suffix), Golden(golden + suffix))
                << golden << suffix;
        }
    }
}

// The scale factors are the program-wide ones at the time of writing.
TEST_F(TextReportTest, HeatMeterScalesWithTheCurrentFactors) {
    platform::SetDecimalSeparator('.');
    PressureScale = 2.5f;
    TemperatureScale = 200;
    AEggDataLMR d;
    d.T1 = d.T2 = d.T3 = d.T4 = 65535;
    d.P1 = d.P2 = d.P3 = d.P4 = 65535;
    const std::vector<AEggLMR> records{AEggLMR(d, At(2, 15, 3, 26, 10, 0))};
    SaveLmrTextReport(records, "lmrminus", Folder());
    PressureScale = 1.6f;
    TemperatureScale = 151;
    EXPECT_EQ(Output("lmrminus_TempPress.txt"),
              "26.03.15  10:00> 200.00 200.00 200.00 200.00 2.500 2.500 2.500 2.500 \r\n");
}

// From generation 1 on the device has halved the fault time on receipt already.
TEST_F(TextReportTest, HeatMeterHalvesTheFaultTimeOnlyForGenerationZero) {
    platform::SetDecimalSeparator(',');
    AEggDataLMR d;
    d.NSTime = 7;
    const std::vector<AEggLMR> records{AEggLMR(d, At(1, 15, 3, 26, 14, 0))};
    const struct {
        std::uint8_t generation;
        const char* faultLine;
    } cases[] = {
        {0, "000004 000004 "}, {1, "000007 000007 "}, {2, "000007 000007 "}, {3, "000007 000007 "}};
    for (const auto& c : cases) {
        DeviceGeneration = c.generation;
        SaveLmrTextReport(records, "lmrplus", Folder());
        EXPECT_EQ(Output("lmrplus_Energy.txt"),
                  std::string("26.03.15  14:00> 000,000 000,000 \r\n26.03.15  14:00> ") +
                      c.faultLine + "\r\n")
            << int(c.generation);
    }
}

TEST_F(TextReportTest, HeatMeterEmptyListLeavesFourEmptyFilesReplacingOldOnes) {
    DeviceGeneration = 0;
    SaveLmrTextReport(SampleRecords(), "lmrminus", Folder());
    SaveLmrTextReport({}, "lmrminus", Folder());
    for (const char* suffix : kSuffixes) {
        EXPECT_TRUE(std::filesystem::exists(folder_ / (std::string("lmrminus") + suffix)));
        EXPECT_EQ(Output(std::string("lmrminus") + suffix), "") << suffix;
    }
}

// A file that cannot be replaced (a folder in its place) is named to the caller and keeps what
// it held; the other files of the read are still written whole.
TEST_F(TextReportTest, HeatMeterFileThatCannotBeCreatedThrowsWithItsName) {
    DeviceGeneration = 0;
    platform::SetDecimalSeparator(',');
    std::filesystem::create_directory(folder_ / "lmrminus_Mass.txt");
    try {
        SaveLmrTextReport(SampleRecords(), "lmrminus", Folder());
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + (folder_ / "lmrminus_Mass.txt").string());
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "lmrminus_Mass.txt"));
    for (const char* suffix : {"_Flows.txt", "_TempPress.txt", "_Energy.txt"})
        EXPECT_EQ(Output(std::string("lmrminus") + suffix),
                  Golden(std::string("lmr_comma") + suffix))
            << suffix;
}
