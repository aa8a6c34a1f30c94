// The flowmeter's text file in its two- and four-channel layouts, byte for byte against golden
// files in code page 1251.

#include <algorithm>
#include <vector>

#include "TextReportFixture.h"
#include "platform/Cp1251.h"
#include "reports/ATextReportFile.h"
#include "reports/NotepadManDPV.h"
#include "sim/RussianNumericLocale.h"

namespace {

AShortDataDPV Short(float g1, float g2, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                    std::uint16_t y2) {
    AShortDataDPV d;
    d.G1 = g1;
    d.G2 = g2;
    d.X1 = x1;
    d.X2 = x2;
    d.Y1 = y1;
    d.Y2 = y2;
    return d;
}

// Hourly records: fault counters within the hour (no correction), a channel whose second
// counter stood still (60 minutes added), one that ran over (a negative fault time), a record
// without data, and rounding halves of the volume.
std::vector<AEggDPV> TwoChannelRecords() {
    std::vector<AEggDPV> records;
    records.emplace_back(Short(12.3456f, 0.0005f, 0, 269, 25, 269), At(1, 15, 3, 26, 14, 0));
    records.emplace_back(Short(-1.25f, 12345.6789f, 0, 0, 3, 260), At(1, 15, 3, 26, 13, 0));
    records.emplace_back(Short(0, 1, 0, 600, 65535, 269), At(1, 15, 3, 26, 12, 0));
    AShortDataDPV none = Short(0, 0, 270, 270, 270, 270);
    none.MarkNoData();
    records.emplace_back(none, At(1, 15, 3, 26, 11, 0));
    return records;
}

ALongDataDPV Long(std::initializer_list<float> flows, std::initializer_list<std::uint16_t> press,
                  std::initializer_list<std::uint16_t> faults) {
    ALongDataDPV d;
    int i = 0;
    for (float g : flows)
        d.*ALongDataDPV::Flows[i++] = g;
    i = 0;
    for (std::uint16_t p : press)
        d.*ALongDataDPV::Pressures[i++] = p;
    i = 0;
    for (std::uint16_t n : faults)
        d.*ALongDataDPV::FaultTimes[i++] = n;
    return d;
}

std::vector<AEggDPV> FourChannelRecords() {
    std::vector<AEggDPV> records;
    records.emplace_back(Long({1.5f, 0.00005f, -2.25f, 1234.56789f, 7, 8}, {0, 65535, 32768, 1},
                              {0, 7, 1440, 65535}),
                         At(0, 15, 3, 26, 14, 6));
    ALongDataDPV none = Long({0}, {100, 100, 100, 100}, {5, 5, 5, 5});
    none.MarkNoData();
    records.emplace_back(none, At(0, 15, 3, 26, 14, 4));
    // Wider than the columns: the text grows, nothing is cut.
    records.emplace_back(Long({123456789.0f, -99999.5f, 0, 0}, {40960, 0, 0, 0}, {10000, 0, 0, 0}),
                         At(3, 51, 2, 1, 0, 0));
    return records;
}

}  // namespace

TEST_F(TextReportTest, TwoChannelFileMatchesGoldenInBothDecimalSeparators) {
    DeviceGeneration = 0;
    for (const char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        SaveDpvTextReport(TwoChannelRecords(), "lmrhour", 1, Folder());
        const std::string golden = separator == ',' ? "dpv2_comma.txt" : "dpv2_point.txt";
        EXPECT_EQ(Output("lmrhour_Flows.txt"), Golden(golden)) << golden;
    }
}

// The four-channel layout formats with C rules: a point whatever the locale says, the C
// library's numeric locale of a Russian desktop included.
TEST_F(TextReportTest, FourChannelFileMatchesGoldenWhateverTheSeparator) {
    DeviceGeneration = 3;
    for (const char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        SaveDpvTextReport(FourChannelRecords(), "lmrhour", 0, Folder());
        EXPECT_EQ(Output("lmrhour_Flows.txt"), Golden("dpv4.txt")) << separator;
    }
    sim::RussianNumericLocale russian;
    SKIP_WITHOUT_RUSSIAN_LOCALE(russian);
    platform::SetDecimalSeparator(',');
    SaveDpvTextReport(FourChannelRecords(), "lmrhour", 0, Folder());
    EXPECT_EQ(Output("lmrhour_Flows.txt"), Golden("dpv4.txt")) << "ru_RU";
}

// The fault minutes of the two-channel layout against the expected length of each interval. A
// kind outside the table applies no correction.
TEST_F(TextReportTest, TwoChannelFaultMinutesByInterval) {
    platform::SetDecimalSeparator(',');
    const struct {
        int index;
        std::uint16_t x, y;
        const char* column;
    } cases[] = {
        {1, 0, 269, "0000"},                      // 269 counts are the hour
        {1, 0, 0, "0060"},                        // no counts: the whole hour missed
        {1, 10, 269, "0002"},                     // 10 counts of 0.2 min
        {1, 0, 300, "0000"},                      // 67 min, within 13.38 of the hour
        {1, 0, 330, "-0013"},                     // 74 min: 14 over; -14 + 0.4 cut toward zero
        {0, 5, 9, "0001"},                        // two-minute: 2 min covered, 1 fault minute
        {0, 0, 100, "-0019"},                     // 22 min for a two-minute interval: -20 + 0.4 cut
        {2, 0, 6457, "0000"},                     // a day: 1440 min
        {2, 0, 0, "1440"},    {3, 0, 0, "0120"},  // period of two-minute records: 2 h
        {4, 0, 0, "1440"},    {5, 0, 0, "0000"},  // 1 min expected: |0 - 1| is within 13.38
        {5, 0, 269, "-0058"}, {6, 0, 0, "0000"},  // no such interval: no correction
        {-1, 10, 0, "0002"},  {1000, 0, 269, "0000"},
    };
    for (const auto& c : cases) {
        const AShortDataDPV d = Short(0, 0, c.x, c.y, c.x, c.y);
        const std::vector<AEggDPV> records{AEggDPV(d, At(1, 15, 3, 26, 14, 0))};
        SaveDpvTextReport2(records, "lmrplus", c.index, Folder());
        const std::string text = Output("lmrplus_Flows.txt");
        const std::string column = std::string(c.column) + " м   ";
        const std::string expected =
            "26.03.15  14:00>  0000,000 м3    0000,000 м3    " + column + column + "\r\n";
        EXPECT_EQ(text.substr(text.rfind("26.03.15")), platform::Utf8ToCp1251(expected))
            << c.index << " x " << c.x << " y " << c.y;
    }
}

TEST_F(TextReportTest, EmptyFlowmeterListWritesOnlyTheHeaderAndRule) {
    DeviceGeneration = 1;
    SaveDpvTextReport({}, "lmrhour", 1, Folder());
    const std::string two = Output("lmrhour_Flows.txt");
    EXPECT_EQ(two, Golden("dpv2_comma.txt").substr(0, two.size()));
    EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
    EXPECT_EQ(two.substr(two.size() - 84), std::string(82, '-') + "\r\n");

    DeviceGeneration = 3;
    SaveDpvTextReport({}, "lmrhour", 1, Folder());
    const std::string four = Output("lmrhour_Flows.txt");
    EXPECT_EQ(four, Golden("dpv4.txt").substr(0, four.size()));
    EXPECT_EQ(std::count(four.begin(), four.end(), '\n'), 2);
    EXPECT_EQ(four.substr(four.size() - 169), std::string(167, '-') + "\r\n");
}

TEST_F(TextReportTest, FlowmeterFileThatCannotBeCreatedThrowsWithItsName) {
    std::filesystem::create_directory(folder_ / "lmrhour_Flows.txt");
    EXPECT_THROW(
        {
            try {
                SaveDpvTextReport(TwoChannelRecords(), "lmrhour", 1, Folder());
            } catch (const EFCreateError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Cannot create file " + (folder_ / "lmrhour_Flows.txt").string());
                throw;
            }
        },
        EFCreateError);
}
