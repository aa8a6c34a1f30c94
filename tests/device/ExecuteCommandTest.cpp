// The command interpreter against a simulated device on a pseudo-terminal whose register map
// follows the test catalogue: every value type read and written over the real link, the command
// forms, and the texts after failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "device/ADevice.h"
#include "device/AValueType.h"
#include "device/DeviceTestSupport.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/NumberText.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/RussianNumericLocale.h"
#include "sim/SimCatalogueDevice.h"

namespace {

using sim::Bytes;
using namespace devicetest;

// The same catalogue gives the simulated device its register map and ADevice its names, so the
// addresses written out in the tests, such as 100 for Fl or 500 for mFl, hold only as long as this
// text file keeps them.
const std::string kCatalogue =
    std::string(TELKORA_TEST_DIR) + "/device/fixtures/interp_catalogue.txt";

// Turns the three report callbacks into Queued values in arrival order, so a test can compare a
// command's whole output with one expected list. Nothing is cleared here: a test that runs several
// commands has to empty items between them if it wants each command's own output.
class RecordingSink : public AReportSink {
public:
    void QueueText(const std::string& range, const std::string& text) override {
        items.push_back(Txt(range, text));
    }
    void QueueInt(const std::string& range, std::int32_t value) override {
        items.push_back(Int(range, value));
    }
    // The number is kept as a double, so an expectation has to be written in the precision the
    // value was computed in: 25.3f for a float that was widened, 255 * 0.1 for a product.
    void QueueFloat(const std::string& range, double value) override {
        items.push_back(Flt(range, value));
    }
    std::vector<Q> items;
};

// Builds the request as the simulated device records it: slave address 1, function 3, then start
// and count with the high byte first, and no checksum. ReadPdu(500, 2) gives 01 03 01 F4 00 02.
Bytes ReadPdu(std::uint16_t start, std::uint16_t count) {
    return {1,
            3,
            static_cast<std::uint8_t>(start >> 8),
            static_cast<std::uint8_t>(start & 0xFF),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF)};
}

// Builds a function-16 request: start, register count, byte count, then the data. The count's high
// byte is fixed at 0 and the byte count is a single byte, so words may hold at most 127 entries.
// Start 100 with {0x0000, 0x3FC0} gives 01 10 00 64 00 02 04 00 00 3F C0.
Bytes WritePdu(std::uint16_t start, const std::vector<std::uint16_t>& words) {
    Bytes pdu{1,
              16,
              static_cast<std::uint8_t>(start >> 8),
              static_cast<std::uint8_t>(start & 0xFF),
              0,
              static_cast<std::uint8_t>(words.size()),
              static_cast<std::uint8_t>(2 * words.size())};
    // On the wire each word goes high byte first, the reverse of HostBytes, which gives the order
    // seen in the device's views.
    for (auto w : words) {
        pdu.push_back(static_cast<std::uint8_t>(w >> 8));
        pdu.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    return pdu;
}

// Comparing hex text instead of raw vectors makes a failed expectation readable. Each byte takes
// two digits and a blank, the last one too, so literals compared with the result must end in a
// blank; no bytes give an empty string.
std::string HexOf(const Bytes& b) {
    std::string s;
    // Two digits, the blank and the terminating zero fill the buffer exactly.
    char buf[4];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

// A settings file of its own in a temporary folder (the settings write themselves back).
class TempSettings {
public:
    TempSettings() {
        // mkdtemp writes the folder's final name over the X characters, so the pattern must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/interp_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string lines[] = {"COM1", "RS232", "9600",    "",  "1",  "", "100",
                                     "100",  "3",     "RTU",     "0", "",   "", "",
                                     "",     "1",     "SavBeLo", "2", "151"};
        // Binary mode keeps the "\r\n" as written. The stream is closed when the constructor ends,
        // so the file is complete before the fixture loads its settings from it.
        std::ofstream out(dir_ + "/net.cfg", std::ios::binary);
        for (const auto& l : lines) {
            out << l << "\r\n";
        }
    }
    // Takes the settings file along with the folder, so the settings object that may write to it
    // must be gone by then; the fixture declares its TempSettings before its settings for this
    // reason.
    ~TempSettings() { std::filesystem::remove_all(dir_); }
    std::string File() const { return dir_ + "/net.cfg"; }

private:
    std::string dir_;
};

// Builds a fresh simulated device, link and interpreter for each test and sets the shared globals
// that the expected texts depend on. The objects hold plain pointers to one another, so they are
// built from the pseudo-terminal upwards and taken down in the opposite direction.
class InterpreterTest : public ::testing::Test {
protected:
    InterpreterTest() {
        settings = std::make_unique<ADeviceSet>(files.File());
        // Replaces the COM1 of the file with the pseudo-terminal's slave end. This has to happen
        // before ANet is built over these settings.
        settings->PortName = pty.SlavePath();
        settings->Timeout = 1;
        // The scaled types depend on these two globals. With 1.6 a raw 0xFFFF in IP reads as
        // 1.600; with 151 a raw 0x8000 in IT reads as 151 * 32768 / 65535, about 75.50. Changing
        // either one changes the expected texts and queued values.
        PressureScale = 1.6f;
        TemperatureScale = 151.0f;
        slave = std::make_unique<sim::SimCatalogueDevice>(pty.MasterFd(), kCatalogue);
        net = std::make_unique<ANet>(settings.get(), &log);
        device = std::make_unique<ADevice>(net.get(), settings.get(), kCatalogue);
        device->ReportSink = &sink;
        // The generation is a global that alters results: below 3 the Masked entry reads as zeros,
        // and at 0 the serial number is reported as 0. Tests that need another generation set it
        // themselves.
        DeviceGeneration = 1;
        MaskedRangeFlag = false;
        // The separator is shared by the whole program and many tests change it, so the value
        // found here is put back by the destructor.
        oldSeparator = platform::DecimalSeparator();
    }
    ~InterpreterTest() override {
        platform::SetDecimalSeparator(oldSeparator);
        // The device goes first because it points to the link, the settings and the sink. The sink
        // is declared after the device, so leaving this to member destruction would remove the
        // sink while the device still pointed to it.
        device.reset();
        net.reset();
        slave.reset();
        DeviceGeneration = 0;
        MaskedRangeFlag = false;
    }

    // Gives an empty PDU when no request was recorded, so a comparison fails with a message where
    // back() on an empty list would be undefined.
    Bytes LastPdu() const {
        const auto requests = slave->Requests();
        return requests.empty() ? Bytes{} : requests.back().pdu;
    }
    // Copies the first n bytes from wherever the value views currently point, which may be the
    // register block or a converted value; n must stay within that storage.
    std::vector<std::uint8_t> View(int n) const {
        return std::vector<std::uint8_t>(device->ValueBytes(), device->ValueBytes() + n);
    }
    // Leaves bytes of an earlier command in the views, which no later read may show.
    void SoilViews() {
        // The filler shows when a short read fails to clear the rest of a view: In reads one
        // register, yet its case expects 34 12 00 00, so a leftover EE would fail it. Requests and
        // queued items are dropped too, so later checks see one command only.
        device->Registers.Data.fill(0xEE);
        slave->ClearRequests();
        sink.items.clear();
    }

    // Declared first, so the hooks are in place before the link and the device are built and
    // outlive them both.
    HookRecorder hooks;  // the pauses between attempts return at once
    TempSettings files;
    RecordingLog log;
    sim::Pty pty;
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<sim::SimCatalogueDevice> slave;
    std::unique_ptr<ANet> net;
    std::unique_ptr<ADevice> device;
    RecordingSink sink;
    char oldSeparator;
};

// ---- Reads of every type ----

struct ReadCase {
    // Also the name of the catalogue entry whose simulated contents are set before the command
    // runs.
    std::string command;
    std::vector<std::uint16_t> registers;  // register path: the entry's registers
    // Decides the path: when it is empty, registers is loaded instead, so a case fills just one of
    // the two.
    Bytes memory;                          // memory path: the entry's bytes
    Bytes request;                         // the function-3 request
    std::string text;                      // '.' where the locale's separator goes
    // False for texts that keep their point under either separator, such as the ST total and the
    // clock's date.
    bool localised;
    std::vector<Q> queue;
    // Its length also sets how many bytes are compared: two for CT, eight for ST, whose long and
    // float both lie in the view.
    Bytes view;  // the first bytes of the views afterwards
};

// Runs the table once with a decimal comma and once with a point. Each case loads the simulated
// device, runs the command and checks five things together: the request sent, that it was the only
// one, the text, the report queue and the bytes left in the views.
TEST_F(InterpreterTest, ReadsEveryTypeOverTheLink) {
    // The fields run from seconds to year, so this is 15 March 2008, 14:00. The RT case expects
    // 150308.140625 and not 150308.14 because a float of that size moves in steps of 1/64, and
    // 9/64 is the nearest step.
    const std::uint32_t mar15at14 = PackedDateToMinutes({0, 0, 14, 15, 3, 8});
    // A 32-bit value takes two registers, low word first.
    const std::vector<std::uint16_t> rtRegs = {static_cast<std::uint16_t>(mar15at14 & 0xFFFF),
                                               static_cast<std::uint16_t>(mar15at14 >> 16)};
    // Entries on the memory path with a scaled type leave the converted float in the views, not
    // the raw bytes, so those cases expect the float's own bytes.
    auto floatView = [](float f) {
        Bytes b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };
    Bytes charTempView = floatView(25.3f);
    // The mCT case expects the raw byte to remain in the lowest place of the converted float:
    // 25.3f is 66 66 CA 41 in memory, and the view shows FD 66 CA 41.
    charTempView[0] = 253;

    // The register path joins words low first: 0x0000, 0x3FC0 is 0x3FC00000, or 1.5. L3 is divided
    // by 60 (60 gives 1.00) and Sec by 3600 (7200 gives 2.00), while mL3 and mSec show the raw
    // number. Unsigned and signed views differ for large values: mLo prints 4278387201 but queues
    // the same bits as a negative integer. Table types take part of a byte as an index: 0x60 in Bd
    // is index 6, or 28800, and 0x70 is index 7, past the table, so the text is ?7.
    const std::vector<ReadCase> cases = {
        // Register path: no label.
        {"Fl", {0x0000, 0x3FC0}, {}, ReadPdu(100, 2), "=1.500", true, {}, {0, 0, 0xC0, 0x3F}},
        {"Fl3",
         {0xD70A, 0x3BA3},
         {},
         ReadPdu(102, 2),
         "=0.00499999988824129",
         true,
         {},
         {0x0A, 0xD7, 0xA3, 0x3B}},
        {"In", {0x1234}, {}, ReadPdu(104, 1), "=4660(0x1234)", false, {}, {0x34, 0x12, 0, 0}},
        {"Lo", {0xFFFF, 0xFFFF}, {}, ReadPdu(106, 2), "=-1", false, {}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"Ch", {0x12FE}, {}, ReadPdu(108, 1), "=254", false, {}, {0xFE, 0x12, 0, 0}},
        {"IT", {0x8000}, {}, ReadPdu(109, 1), "=075.50", true, {}, {0, 0x80, 0, 0}},
        {"IT3", {0x8000}, {}, ReadPdu(132, 1), "=075.50", true, {}, {0, 0x80, 0, 0}},
        {"IP", {0xFFFF}, {}, ReadPdu(110, 1), "=1.600", true, {}, {0xFF, 0xFF, 0, 0}},
        {"ST",
         {5, 0, 0x0000, 0x3E80},
         {},
         ReadPdu(112, 4),
         "= 5.250000",
         false,
         {},
         {5, 0, 0, 0, 0, 0, 0x80, 0x3E}},
        {"Clk",
         {0x0509, 0x030E, 0x0807},
         {},
         ReadPdu(116, 3),
         ">14:05:09   03.07.08",
         false,
         {},
         {9, 5, 14, 3, 7, 8}},
        {"CT", {0xFF05}, {}, ReadPdu(120, 1), "=00.50", true, {}, {5, 0xFF}},
        {"CP", {0x6400}, {}, ReadPdu(121, 1), "=1.000", true, {}, {0, 0x64}},
        {"Mem",
         {0xABCD, 0x0012, 0x0100, 0x34EF},
         {},
         ReadPdu(122, 4),
         "\r\n\next=ABCD\r\nprev=0012\r\nlen =0100\r\nmem =EF",
         false,
         {},
         {0xCD, 0xAB, 0x12, 0}},
        // The top byte is cut in the block, so the views agree with the text.
        {"L3", {0x003C, 0xFF00}, {}, ReadPdu(126, 2), "=1.00", true, {}, {0x3C, 0, 0, 0}},
        {"Dis", {0x0001, 0x0010}, {}, ReadPdu(128, 2), "=P1B T1 ", false, {}, {1, 0, 0x10, 0}},
        {"B0", {0x0001}, {}, ReadPdu(130, 1), "=ОТКАЗ", false, {}, {1, 0, 0, 0}},
        {"B1", {0x0001}, {}, ReadPdu(131, 1), "=НОРМА", false, {}, {1, 0, 0, 0}},
        {"Sec", {7200, 0}, {}, ReadPdu(134, 2), "=2.00", true, {}, {0x20, 0x1C, 0, 0}},
        {"RT", rtRegs, {}, ReadPdu(136, 2), "=150308.140625", true, {}, HostBytes(rtRegs)},
        // Memory path: labelled entries and the types that always read memory.
        {"mFl",
         {},
         {0x00, 0x00, 0xC0, 0x3F},
         ReadPdu(500, 2),
         "=1.5",
         true,
         {Flt("_mFl", 1.5)},
         floatView(1.5f)},
        {"mFl3",
         {},
         {0x00, 0x00, 0x96, 0x43},
         ReadPdu(502, 2),
         "=300",
         true,
         {Int("_mFl30", 1), Int("_mFl31", 128), Int("_mFl32", 0)},
         floatView(300.0f)},
        // Boundaries of the raw ranges.
        {"mIn",
         {},
         {0xFF, 0xFF},
         ReadPdu(504, 1),
         "=65535",
         false,
         {Int("_mIn", 65535)},
         {0xFF, 0xFF, 0, 0}},
        {"In", {0}, {}, ReadPdu(104, 1), "=0(0x0000)", false, {}, {0, 0, 0, 0}},
        {"Atm",
         {},
         {0x00, 0x00},
         ReadPdu(515, 1),
         "=-50",
         false,
         {Flt("_Atm", -50)},
         floatView(-50.0f)},
        {"Atm",
         {},
         {0xFF, 0xFF},
         ReadPdu(515, 1),
         "=50",
         false,
         {Flt("_Atm", 50)},
         floatView(50.0f)},
        {"mIn",
         {},
         {0x34, 0x12},
         ReadPdu(504, 1),
         "=4660",
         false,
         {Int("_mIn", 4660)},
         {0x34, 0x12, 0, 0}},
        // An odd byte address: three registers, the bytes from the second data byte on.
        {"mLo",
         {},
         {0x01, 0x02, 0x03, 0xFF},
         ReadPdu(505, 3),
         "=4278387201",
         false,
         {Int("_mLo", static_cast<std::int32_t>(0xFF030201u))},
         {1, 2, 3, 0xFF}},
        {"mL3",
         {},
         {0x3C, 0x00, 0x00, 0xFF},
         ReadPdu(508, 2),
         "=4278190140",
         false,
         {Int("_mL3", static_cast<std::int32_t>(0xFF00003Cu))},
         {0x3C, 0, 0, 0xFF}},
        {"mSec",
         {},
         {0x20, 0x1C, 0x00, 0x00},
         ReadPdu(510, 2),
         "=7200",
         false,
         {Int("_mSec", 7200)},
         {0x20, 0x1C, 0, 0}},
        {"mIT",
         {},
         {0x00, 0x80},
         ReadPdu(512, 1),
         "=75.5011520385742",
         true,
         {Flt("_mIT", 75.5011520385742f)},
         floatView(75.5011520385742f)},
        {"mIT3",
         {},
         {0x00, 0x80},
         ReadPdu(513, 1),
         "=72.5011520385742",
         true,
         {Flt("_mIT3", 72.5011520385742f)},
         floatView(72.5011520385742f)},
        {"mCT",
         {},
         {253},
         ReadPdu(514, 1),
         "=25.2999992370605",
         true,
         {Flt("_mCT", 25.3f)},
         charTempView},
        {"mCP", {}, {100}, ReadPdu(514, 1), "=1", true, {Flt("_mCP", 1.0f)}, floatView(1.0f)},
        // The clock entry gives a register: its bytes lie at twice the address.
        {"mClk",
         {},
         {9, 5, 14, 3, 7, 8},
         ReadPdu(600, 3),
         ">14:05:09   03.07.08",
         false,
         {Txt("_mClk", "14:05:09   03.07.08")},
         {9, 5, 14, 3, 7, 8}},
        {"Atm",
         {},
         {0x00, 0x80},
         ReadPdu(515, 1),
         "=0.000762951094657183",
         true,
         {Flt("_Atm", 0.000762951094657183f)},
         floatView(0.000762951094657183f)},
        {"Pv",
         {},
         {0},
         ReadPdu(516, 1),
         "=0.0199999995529652",
         true,
         {Flt("_Pv", 0.02f)},
         {0, 0, 0, 0}},
        // No label: queued under an empty range name.
        {"By", {}, {0xFE}, ReadPdu(516, 1), "=254", false, {Int("", 254)}, {0xFE, 0, 0, 0}},
        {"On", {}, {0x20}, ReadPdu(517, 1), "=ВКЛ", false, {Txt("_On", "ВКЛ")}, {2, 0, 0, 0}},
        {"Md", {}, {0x04}, ReadPdu(517, 1), "=ASCII", false, {Txt("_Md", "ASCII")}, {1, 0, 0, 0}},
        {"Pt", {}, {0x30}, ReadPdu(518, 1), "=Pt100", false, {Txt("_Pt", "Pt100")}, {3, 0, 0, 0}},
        {"Bd",
         {},
         {0x60},
         ReadPdu(518, 1),
         "=28800",
         false,
         {Int("_Bd", 28800)},
         {0x80, 0x70, 0, 0}},
        // Past the end of a table: the raw number, nothing queued.
        {"Bd", {}, {0x70}, ReadPdu(518, 1), "=?7", false, {}, {7, 0, 0, 0}},
        {"Pv", {}, {13}, ReadPdu(516, 1), "=?13", false, {}, {13, 0, 0, 0}},
    };
    // The separator is the outer loop, so a text wrongly marked as localised, or wrongly left
    // unmarked, fails in the comma round.
    for (char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " sep " + separator);
            if (c.memory.empty()) {
                slave->SetEntryRegisters(c.command, c.registers);
            } else {
                slave->SetEntryBytes(c.command, c.memory);
            }
            // Must stand between loading the simulated device and running the command, or the
            // request count and the queue would include the previous case.
            SoilViews();
            ASSERT_TRUE(device->ExecuteCommand(c.command));
            EXPECT_EQ(HexOf(LastPdu()), HexOf(c.request));
            // One request per command: a retry or a second read to fetch the rest of a value would
            // show here.
            EXPECT_EQ(slave->RequestCount(), 1u);
            EXPECT_EQ(device->ResultText, c.localised ? WithSeparator(c.text, separator) : c.text);
            EXPECT_EQ(sink.items, c.queue);
            EXPECT_EQ(HexOf(View(static_cast<int>(c.view.size()))), HexOf(c.view));
        }
    }
}

TEST_F(InterpreterTest, TGraphQueuesTwelveTenthsOnly) {
    slave->SetEntryBytes("Tg", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255});
    ASSERT_TRUE(device->ExecuteCommand("Tg"));
    EXPECT_EQ(HexOf(LastPdu()), HexOf(ReadPdu(520, 6)));
    EXPECT_EQ(device->ResultText, "Ok");
    ASSERT_EQ(sink.items.size(), 12u);
    EXPECT_EQ(sink.items.front(), Flt("_T1", 0.1));
    EXPECT_EQ(sink.items.back(), Flt("_T12", 255 * 0.1));
}

TEST_F(InterpreterTest, FamiliesReadTotalsThroughTheLongViewAndTheFloatBehindIt) {
    slave->SetEntryRegisters("ST", {0x86A0, 0x0001, 0x0000, 0x3F40});  // 100000 and 0.75
    ASSERT_TRUE(device->ExecuteCommand("ST"));
    EXPECT_EQ(device->LongValue(), 100000u);
    // The index counts four-byte places, so 1 is the float directly behind the long. The text is
    // the sum of the two parts with six decimals.
    EXPECT_EQ(device->FloatValue(1), 0.75f);
    EXPECT_EQ(device->ResultText, "= 100000.750000");
}

// The program runs with the C library's locale taken from the environment; a Russian desktop's
// decimal comma must not reach the total's text, which has a point.
TEST_F(InterpreterTest, TotalTextHasAPointUnderADecimalCommaLocale) {
    sim::RussianNumericLocale russian;
    SKIP_WITHOUT_RUSSIAN_LOCALE(russian);
    // The program's own separator is a comma as well, so the point in the text can come from
    // neither setting.
    platform::SetDecimalSeparator(',');
    slave->SetEntryRegisters("ST", {0x86A0, 0x0001, 0x0000, 0x3F40});  // 100000 and 0.75
    ASSERT_TRUE(device->ExecuteCommand("ST"));
    EXPECT_EQ(device->ResultText, "= 100000.750000");
    slave->SetEntryRegisters("ST", {5, 0, 0x0000, 0x3E80});  // 5 and 0.25
    ASSERT_TRUE(device->ExecuteCommand("ST"));
    EXPECT_EQ(device->ResultText, "= 5.250000");
}

// ---- Writes of every writable type ----

struct WriteCase {
    std::string command;  // '.' where the locale's separator goes
    std::string entry;
    // The registers in address order, low word first; the same list is expected in the request, in
    // the simulated device and in the views.
    std::vector<std::uint16_t> words;
    // The success text differs by type and is compared letter for letter, spelling included.
    std::string text;
};

// Checks each write from three sides: the request on the wire, the registers the simulated device
// ends up with, and the views, which must show the words that were sent.
TEST_F(InterpreterTest, WritesEveryWritableType) {
    const std::uint32_t mar15at13 = PackedDateToMinutes({0, 0, 13, 15, 3, 8});
    // Fractions are dropped: 70000.9 becomes 70000, or 0x00011170, sent as 0x1170, 0x0001, and
    // -7200.5 becomes -7200, or 0xFFFFE3E0. L3 multiplies by 60, so 2.05 is stored as 123. ST is
    // split into a long 5 and a float 0.25. RT takes day, month and year before the point and the
    // hour after it.
    const std::vector<WriteCase> cases = {
        {"Fl=1.5", "Fl", {0x0000, 0x3FC0}, "Удатцча :)"},
        {"Fl3=-2", "Fl3", {0x0000, 0xC000}, "Удатцча :)"},
        {"In=4660", "In", {0x1234}, "TYPE"},
        {"In=-1", "In", {0xFFFF}, "TYPE"},
        {"Lo=70000.9", "Lo", {0x1170, 0x0001}, "Удача :)"},
        // Signed values go out as their two's-complement bits, truncated toward zero.
        {"Lo=-1", "Lo", {0xFFFF, 0xFFFF}, "Удача :)"},
        {"Lo=-2147483648", "Lo", {0x0000, 0x8000}, "Удача :)"},
        {"Sec=-7200.5", "Sec", {0xE3E0, 0xFFFF}, "Удача :)"},
        {"L3=2.05", "L3", {123, 0}, "Удача :)"},
        {"L3=1.5", "L3", {90, 0}, "Удача :)"},
        {"Sec=7200", "Sec", {7200, 0}, "Удача :)"},
        {"ST=5.25", "ST", {5, 0, 0x0000, 0x3E80}, "Succes"},
        {"RT=150308.13",
         "RT",
         {static_cast<std::uint16_t>(mar15at13 & 0xFFFF),
          static_cast<std::uint16_t>(mar15at13 >> 16)},
         "Удача :)"},
        // The name keeps every "=" but the last.
        {"A=B=5", "A=B", {5}, "TYPE"},
    };
    for (char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        for (const auto& c : cases) {
            const std::string command = WithSeparator(c.command, separator);
            SCOPED_TRACE(command);
            // The filler differs from all the words to be written, so finding the expected words
            // afterwards proves that the write reached the registers.
            slave->SetEntryRegisters(c.entry, std::vector<std::uint16_t>(c.words.size(), 0xEEEE));
            slave->ClearRequests();
            ASSERT_TRUE(device->ExecuteCommand(command));
            const std::uint16_t address = slave->Entry(c.entry).address;
            EXPECT_EQ(HexOf(LastPdu()), HexOf(WritePdu(address, c.words)));
            EXPECT_EQ(slave->EntryRegisters(c.entry, static_cast<int>(c.words.size())), c.words);
            EXPECT_EQ(device->ResultText, c.text);
            EXPECT_TRUE(device->LastWriteSucceeded);
            // The views show the request as it was sent.
            EXPECT_EQ(HexOf(View(static_cast<int>(2 * c.words.size()))), HexOf(HostBytes(c.words)));
            // The sink is not cleared between cases, so a value queued by an earlier write would
            // show here too.
            EXPECT_TRUE(sink.items.empty());
        }
    }
}

TEST_F(InterpreterTest, ClockWriteLogsItsTextAndKeepsTheRegisterViews) {
    // 3 July 2008, 14:05:09 as the class library's date-time number.
    platform::SetDecimalSeparator(',');
    for (const std::string entry : {"Clk", "mClk"}) {  // written whatever the label
        SCOPED_TRACE(entry);
        // Without this the second entry would find the text that the first one logged.
        log.Clear();
        slave->ClearRequests();
        // The whole part counts days from 30 December 1899, so 39632 is 3 July 2008; 0.5869097222
        // of 86400 seconds is 50709 seconds, or 14:05:09. The request carries one byte per field,
        // seconds first: 09 05 0E 03 07 08. The write's text has a four-digit year, where a read
        // shows two digits.
        ASSERT_TRUE(device->ExecuteCommand(entry + "=39632,5869097222"));
        EXPECT_EQ(HexOf(LastPdu()),
                  HexOf(WritePdu(slave->Entry(entry).address, {0x0905, 0x0E03, 0x0708})));
        EXPECT_EQ(device->ResultText, "Written>14:05:09   03.07.2008");
        EXPECT_TRUE(log.Contains("Written>14:05:09   03.07.2008"));
        // The views must still point to the register block after a clock write and not to a
        // separately held value.
        EXPECT_EQ(device->ValueBytes(), device->Registers.Data.data());
    }
    slave->Script(sim::SimReply::Exception(4));
    // A refused write still returns true; the failure shows in the text and in the log.
    ASSERT_TRUE(device->ExecuteCommand("Clk=39632,5"));
    EXPECT_EQ(device->ResultText, "Fail!");
    EXPECT_TRUE(log.Contains("Fail!"));
}

TEST_F(InterpreterTest, WriteFormOfALabelledEntryReadsAndIgnoresTheNumber) {
    platform::SetDecimalSeparator('.');
    slave->SetEntryBytes("mFl", {0x00, 0x00, 0xC0, 0x3F});
    // The label decides here, not the "=": a labelled mFl is read even in the write form, and the
    // 7 reaches neither the device nor the text.
    ASSERT_TRUE(device->ExecuteCommand("mFl=7"));
    EXPECT_EQ(HexOf(LastPdu()), HexOf(ReadPdu(500, 2)));
    EXPECT_EQ(device->ResultText, "=1.5");
    EXPECT_FALSE(device->LastWriteSucceeded);  // nothing was written
    // A read-only type read by a write command: the value is not range-checked either.
    ASSERT_TRUE(device->ExecuteCommand("Ch=1e30"));
    EXPECT_EQ(HexOf(LastPdu()), HexOf(ReadPdu(108, 1)));
}

TEST_F(InterpreterTest, FailedWriteKeepsTheLineButRecordsTheOutcome) {
    // A good write comes first, so the false seen after the failure is a real change and not a
    // starting value.
    ASSERT_TRUE(device->ExecuteCommand("In=1"));
    EXPECT_TRUE(device->LastWriteSucceeded);
    slave->Script(sim::SimReply::Exception(2));
    // True means only that the command was found and carried out. Whether the device accepted the
    // write is told by LastWriteSucceeded and by a failure text that differs by type.
    EXPECT_TRUE(device->ExecuteCommand("In=2"));
    EXPECT_EQ(device->ResultText, "NO TYPE!");
    EXPECT_FALSE(device->LastWriteSucceeded);
    slave->Script(sim::SimReply::Exception(2));
    EXPECT_TRUE(device->ExecuteCommand("ST=2"));
    EXPECT_EQ(device->ResultText, "Fail...");
    slave->Script(sim::SimReply::Exception(2));
    EXPECT_TRUE(device->ExecuteCommand("Fl=2"));
    EXPECT_EQ(device->ResultText, "УЖОС!!!");
}

// The number is checked while the request is being prepared, so a refusal throws, sends nothing
// and leaves the old result text. L3=40000000 looks small but becomes 2400000000 after the factor
// of 60, beyond a signed 32-bit number; 1e39 is beyond a float; 310208 would be 31 February.
TEST_F(InterpreterTest, ValuesOutsideTheTargetAreRefusedBeforeSending) {
    device->ResultText = "before";
    for (const std::string command :
         {"In=3000000000", "Sec=-2147483649", "Lo=4294967296", "Lo=-2147483649", "ST=-3e9",
          "L3=40000000", "Fl=1e39", "RT=1e10", "Clk=1e7",
          // Date numbers DDMMYY.HH that name no date or hour.
          "RT=310208.10", "RT=150308.25", "RT=001308.10", "RT=-1", "RT=999999.99"}) {
        SCOPED_TRACE(command);
        EXPECT_THROW(device->ExecuteCommand(command), platform::EConvertError);
    }
    // Checked once after the loop, which covers all the refused commands together.
    EXPECT_EQ(slave->RequestCount(), 0u);
    EXPECT_EQ(device->ResultText, "before");
    // The documented wrap-around of a value in range stays.
    ASSERT_TRUE(device->ExecuteCommand("In=65537"));
    EXPECT_EQ(slave->EntryRegisters("In", 1), std::vector<std::uint16_t>{1});
    ASSERT_TRUE(device->ExecuteCommand("Sec=4294967295"));
    EXPECT_EQ(slave->EntryRegisters("Sec", 2), (std::vector<std::uint16_t>{0xFFFF, 0xFFFF}));
}

// ---- Parsing of the command ----

TEST_F(InterpreterTest, NumbersTakeTheLocaleSeparatorAndAPoint) {
    platform::SetDecimalSeparator(',');
    ASSERT_TRUE(device->ExecuteCommand("Fl=2,5"));
    EXPECT_EQ(device->FloatValue(), 2.5f);
    ASSERT_TRUE(device->ExecuteCommand("Fl=3.5"));
    EXPECT_EQ(device->FloatValue(), 3.5f);
    platform::SetDecimalSeparator('.');
    ASSERT_TRUE(device->ExecuteCommand("Fl=4.5"));
    EXPECT_EQ(device->FloatValue(), 4.5f);
    // The tolerance goes one way: a point is accepted when the separator is a comma, but a comma
    // is refused when the separator is a point.
    EXPECT_THROW(device->ExecuteCommand("Fl=4,5"), platform::EConvertError);
}

TEST_F(InterpreterTest, BadCommandTextsRaiseAndLeaveTheResultText) {
    struct Case {
        std::string command;
        bool range;  // else a conversion error
    };
    // An empty name raises out_of_range. The split is at the last "=", so "Fl=1=" leaves an empty
    // number and fails to convert. "Nothing=x" shows the order of the steps: the number is
    // converted before the name is looked up, so it raises and does not report an unknown command.
    const Case cases[] = {
        {"", true},        {"=5", true},         {"Fl=", false},
        {"Fl=abc", false}, {"Nothing=x", false}, {"Fl=1=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        device->ResultText = "before";
        if (c.range) {
            EXPECT_THROW(device->ExecuteCommand(c.command), std::out_of_range);
        } else {
            EXPECT_THROW(device->ExecuteCommand(c.command), platform::EConvertError);
        }
        EXPECT_EQ(device->ResultText, "before");
    }
    EXPECT_EQ(slave->RequestCount(), 0u);
}

TEST_F(InterpreterTest, UnknownNamesAndTypes) {
    struct Case {
        std::string command;
        // False when the name is not in the catalogue; true when the entry was found, even if its
        // type is unknown.
        bool result;
        std::string text;
    };
    const Case cases[] = {
        {"Nothing", false, "\r\nНеизвестная команда"},
        {"Fl =1.5", false, "\r\nНеизвестная команда"},  // the blank belongs to the name
        {"fl", false, "\r\nНеизвестная команда"},       // exact case
        {"ReportSlaveID ", false, "\r\nНеизвестная команда"},
        {"Bad", true, "\r\nUnknown type"},  // keyword "Float" is none of the types
    };
    platform::SetDecimalSeparator('.');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(device->ExecuteCommand(c.command), c.result);
        EXPECT_EQ(device->ResultText, c.text);
    }
    EXPECT_EQ(slave->RequestCount(), 0u);
}

TEST_F(InterpreterTest, DuplicateNamesTakeTheFirstEntry) {
    // Registers 104 and 139 belong to two entries with the same name. They are set by address and
    // hold different values, so the text alone tells which entry was read.
    slave->SetRegister(104, 1);
    slave->SetRegister(139, 2);
    ASSERT_TRUE(device->ExecuteCommand("In"));
    EXPECT_EQ(HexOf(LastPdu()), HexOf(ReadPdu(104, 1)));
    EXPECT_EQ(device->ResultText, "=1(0x0001)");
}

TEST_F(InterpreterTest, MaskedRangeReadsAsZerosBelowGenerationThree) {
    slave->SetEntryRegisters("Masked", {0x1234});
    // The simulated register holds 0x1234 throughout; only the generation changes between the two
    // reads. At 2 the value view is zero as well as the text, and at 3 the real value comes
    // through.
    DeviceGeneration = 2;
    ASSERT_TRUE(device->ExecuteCommand("Masked"));
    EXPECT_EQ(device->ResultText, "=0(0x0000)");
    EXPECT_EQ(device->WordValue(), 0);
    DeviceGeneration = 3;
    ASSERT_TRUE(device->ExecuteCommand("Masked"));
    EXPECT_EQ(device->ResultText, "=4660(0x1234)");
}

// ---- Failures on the paths ----

TEST_F(InterpreterTest, ExceptionAnswerFailsARegisterReadButNotAMemoryRead) {
    // A good read comes first, so that the failed one has an earlier value, 7, which it must leave
    // in place.
    slave->SetEntryRegisters("In", {7});
    ASSERT_TRUE(device->ExecuteCommand("In"));
    slave->Script(sim::SimReply::Exception(2));
    EXPECT_FALSE(device->ExecuteCommand("Lo"));
    EXPECT_EQ(device->ResultText, "");  // the status 0x83 has no text
    // A Modbus exception answer repeats the function code with its top bit set, so a refused
    // function 3 gives 0x83.
    EXPECT_EQ(device->Registers.Status, 0x83);
    // The block keeps the last good read.
    EXPECT_EQ(device->WordValue(), 7);

    // The memory path returns true after the same exception, so an empty queue is what shows that
    // no value was obtained.
    slave->Script(sim::SimReply::Exception(2));
    EXPECT_TRUE(device->ExecuteCommand("mFl"));
    EXPECT_TRUE(sink.items.empty());
}

TEST_F(InterpreterTest, StatusTextsAfterAReleasedLink) {
    net.reset();  // every request now fails unsent
    const std::string notSent = "Невозможно отправить запрос";
    struct Case {
        std::string command;
        bool result;
        std::string text;
        std::vector<Q> queue;
    };
    // Register reads and the identification return false with the status text. Memory reads return
    // true: numeric types queue nothing, while types whose value is a text (On, Md, Pt and the
    // clock) treat the status text as their value, with its "=" or ">", and queue it. A write
    // returns true and gives its type's own failure text.
    const std::vector<Case> cases = {
        {"In", false, notSent, {}},
        {"ST", false, notSent, {}},
        {"mFl", true, notSent, {}},  // no undefined number reaches the report
        {"mFl3", true, notSent, {}},
        {"Bd", true, notSent, {}},
        {"Tg", true, notSent, {}},
        {"On", true, "=" + notSent, {Txt("_On", notSent)}},
        {"Md", true, "=" + notSent, {Txt("_Md", notSent)}},
        {"Pt", true, "=" + notSent, {Txt("_Pt", notSent)}},
        {"mClk", true, ">" + notSent, {Txt("_mClk", notSent)}},
        {"In=5", true, "NO TYPE!", {}},
        {"ReportSlaveID", false, notSent, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        sink.items.clear();
        EXPECT_EQ(device->ExecuteCommand(c.command), c.result);
        EXPECT_EQ(device->ResultText, c.text);
        EXPECT_EQ(sink.items, c.queue);
    }
    EXPECT_FALSE(device->LastWriteSucceeded);
}

TEST_F(InterpreterTest, SilentDeviceGivesNoAnswerText) {
    settings->Retries = 1;  // one port time-out
    // The simulated device takes the request and sends nothing back, so the status differs from
    // that of a request that could not be sent. On has a text value, so the status goes to the
    // report as well.
    slave->Script(sim::SimReply::Silence());
    EXPECT_TRUE(device->ExecuteCommand("On"));
    EXPECT_EQ(device->ResultText, "=Нет ответа от прибора");
    EXPECT_EQ(sink.items, (std::vector<Q>{Txt("_On", "Нет ответа от прибора")}));
}

// ---- Identification, test pattern, raw requests ----

TEST_F(InterpreterTest, ReportSlaveIdCopiesTheIdentity) {
    // maker "ООО Тест", product "LMR-1 v4012i7.2", two serial bytes 12345
    Bytes body = {0xCE, 0xCE, 0xCE, ' ', 0xD2, 0xE5, 0xF1, 0xF2, 0};
    // The maker's bytes above are Windows-1251 and end with a zero; the product follows in plain
    // ASCII, and the version 4012 is taken from the digits behind its "v".
    for (char ch : std::string("LMR-1 v4012i7.2")) {
        body.push_back(static_cast<std::uint8_t>(ch));
    }
    // The zero ends the product, then the serial number follows low byte first: 0x39, 0x30 is
    // 0x3039, or 12345.
    body.insert(body.end(), {0, 0x39, 0x30});
    slave->SetReportSlaveId(body);
    ASSERT_TRUE(device->ExecuteCommand("ReportSlaveID"));
    EXPECT_EQ(device->Head.Maker, "ООО Тест");
    EXPECT_EQ(device->Head.Version, 4012u);
    EXPECT_EQ(device->Head.SerialNumber, 12345u);
    EXPECT_EQ(device->ResultText,
              "\r\nПроизводство: ООО Тест\r\nПродукт: LMR-1 v4012i7.2\r\nСерийный номер: 12345");
    // The same answer is read again; at generation 0 the text gives the serial number as 0
    // although the bytes are present.
    DeviceGeneration = 0;
    ASSERT_TRUE(device->ExecuteCommand("ReportSlaveID"));
    EXPECT_EQ(device->ResultText,
              "\r\nПроизводство: ООО Тест\r\nПродукт: LMR-1 v4012i7.2\r\nСерийный номер: 0");
}

TEST_F(InterpreterTest, StrikeSendsThePatternAndLeavesTheResultText) {
    device->ResultText = "before";
    log.Clear();
    ASSERT_TRUE(device->ExecuteCommand("strike"));
    EXPECT_EQ(device->ResultText, "before");
    ASSERT_FALSE(log.lines.empty());
    // rfind with position 0 tests only the start of the line. The first logged line belongs to
    // this command because the log was cleared just before it.
    EXPECT_EQ(log.lines.front().rfind("WR:3A ", 0), 0u);  // the pattern starts with ':'
}

TEST_F(InterpreterTest, RawRequestGoesOutAndItsAnswerOnlyToTheLog) {
    device->ResultText = "before";
    slave->SetRegister(0, 0x0102);
    ASSERT_TRUE(device->ExecuteCommand(">01 03 00 00 00 01"));
    // Waits up to the given limit for the simulated device to record the request, since LastPdu
    // gives an empty PDU until then.
    ASSERT_TRUE(slave->WaitForRequests(1, 2000));
    EXPECT_EQ(HexOf(LastPdu()), "01 03 00 00 00 01 ");
    EXPECT_EQ(device->ResultText, "before");
    // The answer shows only in the exchange log.
    const auto answer = std::find_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
        // Matches the start of the logged answer: address 1, function 3, two data bytes, value
        // 0x0102. The rest of the line is left open.
        return l.rfind("RD:01 03 02 01 02", 0) == 0;
    });
    EXPECT_NE(answer, log.lines.end());
}

// A link that keeps what the device sends and never answers, for the raw request's byte rules.
class CaptureNet : public ANet {
public:
    // The NoSerialPort tag selects the base constructor that needs no port, and there is no
    // exchange log, so frames is the only record of what was sent.
    explicit CaptureNet(ACOMSet* settings) : ANet(settings, nullptr, NoSerialPort{}) {}
    // The bytes are copied because the buffer belongs to the caller. The full count is reported as
    // sent, so the caller sees a complete transmission.
    bool Send(const char* data, int count, unsigned* sent) override {
        frames.emplace_back(data, data + count);
        *sent = static_cast<unsigned>(count);
        return true;
    }
    bool Receive(char*, int, unsigned* received) override {
        *received = 0;
        return false;
    }
    std::vector<Bytes> frames;
};

TEST_F(InterpreterTest, RawRequestByteRules) {
    settings->Protocol = ProtocolRaw;  // frames go out as given, without a checksum
    settings->Retries = 1;
    CaptureNet capture(settings.get());
    // Declared after capture, to which it holds a pointer, so it is destroyed first.
    ADevice raw(&capture, settings.get(), "");
    std::string pairs32;
    // Builds " 0F 1F ... FF" twice over, 32 pairs with a blank before each; the uses below cut off
    // the first blank with substr(1).
    for (int i = 0; i < 32; ++i) {
        pairs32 += " " + std::string(1, "0123456789ABCDEF"[i % 16]) + "F";
    }
    struct Case {
        std::string command;
        std::string sent;  // empty: nothing goes out
    };
    // Characters are taken in steps of three, two digits and one that is skipped. A character that
    // is not a digit or a capital A to F counts as 0, so "0a" gives 00 and "G1" gives 01.
    const std::vector<Case> cases = {
        {">01 03 00 00 00 01", "01 03 00 00 00 01 "},
        {">01 3", "01 "},            // a lone last character is ignored
        {">0a", "00 "},              // lower-case digits count as 0
        {">01-7F+G1", "01 7F 01 "},  // the separators are not looked at
        {">", ""},                   // an empty request
        {">" + pairs32.substr(1), HexOf([&] {
             Bytes b;
             for (int i = 0; i < 32; ++i) {
                 // The byte for the pair built above: the first digit is i % 16 and the second is
                 // F, so i = 1 gives 0x1F.
                 b.push_back(static_cast<std::uint8_t>((i % 16) * 16 + 15));
             }
             return b;
         }())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        capture.frames.clear();
        raw.ResultText = "before";
        ASSERT_TRUE(raw.ExecuteCommand(c.command));
        EXPECT_EQ(raw.ResultText, "before");
        // One frame is expected in each case, also for ">" alone, where the frame is handed over
        // with no bytes in it.
        ASSERT_EQ(capture.frames.size(), 1u);
        EXPECT_EQ(HexOf(capture.frames[0]), c.sent);
    }

    // 33 bytes do not fit the request buffer: refused, nothing sent.
    capture.frames.clear();
    // The extra pair makes 33 bytes, one above the limit. The command still returns true, but
    // unlike an accepted raw request it replaces the result text.
    EXPECT_TRUE(raw.ExecuteCommand(">" + pairs32.substr(1) + " 01"));
    EXPECT_TRUE(capture.frames.empty());
    EXPECT_EQ(raw.ResultText, "\r\nСлишком длинный запрос: не больше 32 байт");
}

}  // namespace
