// The device's transactions end to end: a real ADevice over the serial link on the program's end
// of a pseudo-terminal, the simulated slave on the device's end. Pauses go through the sleep
// hook and are recorded, never waited.

#include "device/ADevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/AClient.h"
#include "link/ADeviceSet.h"
#include "link/AFile.h"
#include "link/AModem.h"
#include "link/ANet.h"
#include "platform/NumberText.h"
#include "sim/ArchiveFileBuilder.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimMemory.h"
#include "sim/SimModem.h"
#include "sim/SimSlave.h"
#include "sim/SimTcp.h"
#include "sim/TempFolder.h"

namespace {

using sim::Bytes;
using sim::SimReply;
using Sleeps = std::vector<std::string>;

// The link's own RTS hold after each send, told apart from the device's waits.
constexpr int kRtsHold = 3;

class ADeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string cfg = (folder_ / "net.cfg").string();
        std::ofstream(cfg, std::ios::binary).flush();
        settings = std::make_unique<ADeviceSet>(cfg);
        settings->FileName.clear();  // nothing to write back
        settings->PortName = pty.SlavePath();
        settings->Timeout = 1;
        settings->Pause = 250;  // apart from the fixed 100 ms answer delay
        settings->Retries = 3;
        settings->RtsDelay = kRtsHold;
        MaskedRangeFlag = false;
        DeviceGeneration = 1;
        net = std::make_unique<ANet>(settings.get(), &log);
        device = std::make_unique<ADevice>(net.get(), settings.get(), "");
    }
    void TearDown() override {
        device.reset();
        net.reset();
        slave.Stop();
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
    }

    Sleeps SleepsMade() const {
        Sleeps sleeps;
        for (const std::string& e : hooks.events)
            if (e.rfind("sleep", 0) == 0 && e != "sleep " + std::to_string(kRtsHold))
                sleeps.push_back(e);
        return sleeps;
    }
    std::vector<Bytes> Pdus() const {
        std::vector<Bytes> pdus;
        for (const sim::SimRequest& r : slave.Requests())
            pdus.push_back(r.pdu);
        return pdus;
    }
    ARegisterBlock Block(std::uint16_t start, std::uint16_t count) {
        ARegisterBlock block;
        block.StartRegister = start;
        block.RegisterCount = count;
        return block;
    }
    void Identify(const Bytes& body) { slave.SetReportSlaveId(body); }

    sim::TempFolder folder_{"tlk-dev"};
    HookRecorder hooks;
    RecordingLog log;
    sim::Pty pty;
    sim::SimSlave slave{pty.MasterFd()};
    sim::SimMemory memory{slave};
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<ANet> net;
    std::unique_ptr<ADevice> device;
};

}  // namespace

TEST_F(ADeviceTest, ReadStoresEachRegisterLowByteFirst) {
    slave.SetRegisters(0x10, {0x1234, 0xABCD, 0x0001});
    ARegisterBlock block = Block(0x10, 3);
    block.Status = 77;
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 0);
    EXPECT_EQ(block.RegistersReceived, 3);
    EXPECT_EQ(Bytes(block.Data.begin(), block.Data.begin() + 7),
              (Bytes{0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00, 0x00}));
    EXPECT_EQ(block.WordValue(), 0x1234);
    EXPECT_EQ(block.LongValue(), 0xABCD1234u);
    EXPECT_EQ(block.ByteValue(), 0x34);
    EXPECT_EQ(Pdus(), (std::vector<Bytes>{{1, 3, 0, 0x10, 0, 3}}));
    EXPECT_EQ(SleepsMade(), Sleeps{});  // function 3 reads its answer at once
}

// A silent device: the read waits the pause after its attempt and ends with no answer. (Each
// silent attempt costs the link's one-second time-out; the attempt count is the next test's.)
TEST_F(ADeviceTest, SilentDeviceEndsWithNoAnswer) {
    settings->Pause = 100;
    settings->Retries = 1;
    slave.Script(SimReply::Silence());
    ARegisterBlock block = Block(0x10, 1);
    EXPECT_FALSE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 129);
    EXPECT_EQ(slave.RequestCount(), 1u);
    EXPECT_EQ(SleepsMade(), Sleeps{"sleep 100"});
    EXPECT_EQ(ADevice::StatusText(block.Status), "Нет ответа от прибора");
}

// Answers that fail their checksum are failed attempts for every transaction; functions 16, 17
// and raw frames wait 100 ms before each receive.
TEST_F(ADeviceTest, AttemptsAndPausesOfEveryTransaction) {
    slave.SetRegisters(0x10, {1, 2});
    Identify(sim::ReportSlaveIdBody("M", "LMR 2001", {1, 0}));
    struct Case {
        const char* what;
        std::function<bool()> run;
        Sleeps perAttempt;
    };
    AWriteRequest write;
    write.StartRegister = 0x10;
    write.RegisterCount = 1;
    const std::uint8_t raw[] = {1, 3, 0, 0x10, 0, 1};
    const std::vector<Case> cases = {
        {"read",
         [&] {
             ARegisterBlock b = Block(0x10, 1);
             return device->ReadRegisters(b) || b.Status != 129;
         },
         {"sleep 250"}},
        {"write",
         [&] { return device->WriteRegisters(write) || write.Status != 129; },
         {"sleep 100", "sleep 250"}},
        {"identify",
         [&] {
             AReportSlaveID id;
             return device->ReportSlaveID(id) || id.Status != 129;
         },
         {"sleep 100", "sleep 250"}},
        {"raw", [&] { return device->RawTransaction(raw, 6); }, {"sleep 100", "sleep 250"}},
    };
    for (const Case& c : cases) {
        for (int retries : {3, 1, 0, -5}) {
            settings->Retries = retries;
            const int attempts = std::max(retries, 1);
            slave.ClearRequests();
            hooks.events.clear();
            for (int i = 0; i < attempts; ++i)
                slave.Script(SimReply::BadChecksum());
            EXPECT_FALSE(c.run()) << c.what << " retries " << retries;
            EXPECT_EQ(slave.RequestCount(), std::size_t(attempts)) << c.what;
            Sleeps expected;
            for (int i = 0; i < attempts; ++i)
                expected.insert(expected.end(), c.perAttempt.begin(), c.perAttempt.end());
            EXPECT_EQ(SleepsMade(), expected) << c.what << " retries " << retries;
            ASSERT_EQ(slave.ScriptsLeft(), 0u);
        }
    }
}

TEST_F(ADeviceTest, LaterAttemptThatIsAnsweredSucceeds) {
    slave.SetRegisters(0x10, {0x0102});
    slave.Script(SimReply::BadChecksum());
    slave.Script(SimReply::Truncated(4));
    ARegisterBlock block = Block(0x10, 1);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 0);
    EXPECT_EQ(block.WordValue(), 0x0102);
    EXPECT_EQ(slave.RequestCount(), 3u);
    EXPECT_EQ(SleepsMade(), (Sleeps{"sleep 250", "sleep 250"}));
}

// A request that cannot be sent ends at once with 128: no pause, no further attempt.
TEST_F(ADeviceTest, RequestThatCannotBeSentEndsWithStatus128) {
    settings->PortName = (folder_ / "no-such-port").string();
    ANet deadLink(settings.get(), &log);
    settings->PortName = pty.SlavePath();
    ADevice onDead(&deadLink, settings.get(), "");

    ARegisterBlock block = Block(0x10, 1);
    EXPECT_FALSE(onDead.ReadRegisters(block));
    EXPECT_EQ(block.Status, 128);
    AWriteRequest write;
    write.RegisterCount = 1;
    EXPECT_FALSE(onDead.WriteRegisters(write));
    EXPECT_EQ(write.Status, 128);
    AReportSlaveID id;
    EXPECT_FALSE(onDead.ReportSlaveID(id));
    EXPECT_EQ(id.Status, 128);
    const std::uint8_t raw[] = {1, 3};
    EXPECT_FALSE(onDead.RawTransaction(raw, 2));
    EXPECT_FALSE(onDead.StartReprogramming());
    EXPECT_EQ(SleepsMade(), Sleeps{});
    EXPECT_TRUE(log.Contains("Посылка невозможна"));
    EXPECT_EQ(ADevice::StatusText(128), "Невозможно отправить запрос");
}

// Once its link is released the device cannot reach it: every transaction fails with 128.
TEST_F(ADeviceTest, ReleasedLinkIsNeverUsed) {
    ActiveNet = net.release();
    device->Link = ActiveNet;
    ReleaseActiveNet();
    ASSERT_EQ(ActiveNet, nullptr);
    EXPECT_EQ(device->Net(), nullptr);

    ARegisterBlock block = Block(0x10, 1);
    EXPECT_FALSE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 128);
    AWriteRequest write;
    write.RegisterCount = 1;
    EXPECT_FALSE(device->WriteRegisters(write));
    EXPECT_EQ(write.Status, 128);
    AReportSlaveID id;
    EXPECT_FALSE(device->ReportSlaveID(id));
    EXPECT_EQ(id.Status, 128);
    EXPECT_FALSE(device->StartReprogramming());
    EXPECT_EQ(slave.RequestCount(), 0u);
}

TEST_F(ADeviceTest, ShortAnswerIsAFailedAttemptNotStaleData) {
    settings->Retries = 2;
    // The slave answers two registers when three are asked for.
    slave.SetHandler(3, [](const Bytes& pdu) {
        return std::optional<Bytes>(Bytes{pdu[0], 3, 4, 0x11, 0x22, 0x33, 0x44});
    });
    ARegisterBlock block = Block(0x10, 3);
    block.Data.fill(0xEE);
    EXPECT_FALSE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 129);
    EXPECT_EQ(slave.RequestCount(), 2u);

    // A full answer after a short one is taken, and the data beyond it start zeroed.
    int calls = 0;
    slave.SetHandler(3, [&calls](const Bytes& pdu) {
        if (calls++ == 0)
            return std::optional<Bytes>(Bytes{pdu[0], 3, 2, 0x11, 0x22});
        return std::optional<Bytes>(Bytes{pdu[0], 3, 4, 0x11, 0x22, 0x33, 0x44});
    });
    block = Block(0x10, 2);
    block.Data.fill(0xEE);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(Bytes(block.Data.begin(), block.Data.begin() + 6),
              (Bytes{0x22, 0x11, 0x44, 0x33, 0, 0}));
}

// An answer that cannot be this request's (another function, another read's size) is a failed
// attempt however good its checksum: the retry's own answer is the one taken. Such answers are
// what a late answer to an earlier request looks like.
TEST_F(ADeviceTest, AnswerOfAnotherRequestIsAFailedAttempt) {
    settings->Retries = 2;
    slave.SetRegisters(0x10, {0x1234, 0x5678});
    const std::vector<std::pair<const char*, Bytes>> others = {
        {"an archive record", {1, 0x41, 4, 0xAA, 0xBB, 0xCC, 0xDD}},
        {"a write's answer", {1, 0x10, 0, 0x10, 0, 2}},
        {"an identification", {1, 0x11, 4, 'M', 0, 'L', 0}},
        {"a read of three registers", {1, 3, 6, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"an exception to a write", {1, 0x90, 2}},
    };
    for (std::uint8_t protocol : {ProtocolRTU, ProtocolASCII}) {
        settings->Protocol = protocol;
        for (const auto& [name, pdu] : others) {
            SCOPED_TRACE(std::string(name) + (protocol == ProtocolRTU ? " RTU" : " ASCII"));
            slave.ClearRequests();
            slave.Script(
                SimReply::Raw(protocol == ProtocolRTU ? sim::RtuFrame(pdu) : sim::AsciiFrame(pdu)));
            ARegisterBlock block = Block(0x10, 2);
            ASSERT_TRUE(device->ReadRegisters(block));
            EXPECT_EQ(block.Status, 0);
            EXPECT_EQ(block.LongValue(), 0x56781234u);
            EXPECT_EQ(slave.RequestCount(), 2u);
        }
    }
}

TEST_F(ADeviceTest, ReadOfMoreRegistersThanAnAnswerCarriesIsRefused) {
    ARegisterBlock block = Block(0, 126);
    EXPECT_FALSE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 128);
    EXPECT_EQ(slave.RequestCount(), 0u);

    std::vector<std::uint16_t> values(125);
    for (int i = 0; i < 125; ++i)
        values[i] = std::uint16_t(0x0100 * i + i);
    slave.SetRegisters(0, values);
    block = Block(0, 125);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.Data[248], 124);
    EXPECT_EQ(block.Data[249], 124);
}

// An exception answer ends the read with its function byte; the data keep what they held.
TEST_F(ADeviceTest, ExceptionAnswersOfEachTransaction) {
    slave.Script(SimReply::Raw(sim::RtuFrame({1, 0x83, 2})));
    ARegisterBlock block = Block(0x10, 1);
    block.Data[0] = 0x5A;
    EXPECT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 0x83);
    EXPECT_EQ(block.Data[0], 0x5A);
    EXPECT_EQ(ADevice::StatusText(0x83), "");
    EXPECT_EQ(slave.RequestCount(), 1u);

    // A refused write is not shown as done.
    slave.SetRegister(0x20, 0);
    slave.Script(SimReply::Exception(2));
    AWriteRequest write;
    write.StartRegister = 0x20;
    write.RegisterCount = 1;
    write.Values[0] = 7;
    EXPECT_FALSE(device->WriteRegisters(write));
    EXPECT_EQ(write.Status, 0x90);
    EXPECT_FALSE(device->LastWriteSucceeded);

    // An identification refused keeps the head of the last good answer.
    Identify(sim::ReportSlaveIdBody("Maker", "LMR 2100", {0x39, 0x30}));
    AReportSlaveID id;
    ASSERT_TRUE(device->ReportSlaveID(id));
    slave.Script(SimReply::Exception(1));
    EXPECT_FALSE(device->ReportSlaveID(id));
    EXPECT_EQ(id.Status, 0x91);
    EXPECT_EQ(id.Head.Product, "LMR 2100");
    EXPECT_EQ(id.Head.SerialNumber, 12345u);
    ASSERT_TRUE(device->ReportSlaveID(id));
    EXPECT_EQ(id.Status, 0);  // reset for each identification

    // A raw request with an exception answer fails, unless the link is in the raw protocol.
    const std::uint8_t raw[] = {1, 3, 0, 0x10, 0, 1};
    slave.Script(SimReply::Exception(2));
    EXPECT_FALSE(device->RawTransaction(raw, 6));
}

TEST_F(ADeviceTest, StatusTexts) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, ""},
        {1, "Неизвестный запрос"},
        {2, "Неподдерживаемый номер функции"},
        {3, "Неправильное значение данных"},
        {4, "Ошибка в приборе"},
        {5, ""},
        {128, "Невозможно отправить запрос"},
        {129, "Нет ответа от прибора"},
        {0x91, ""},
        {255, ""},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(ADevice::StatusText(std::uint8_t(status)), text) << status;
}

TEST_F(ADeviceTest, WriteSendsEachRegisterHighByteFirst) {
    slave.SetRegisters(0x30, {0, 0, 0});
    AWriteRequest write;
    write.StartRegister = 0x30;
    write.RegisterCount = 3;
    write.Values[0] = 0x1234;
    write.Values[1] = 0xABCD;
    write.Values[2] = 0x0001;
    ASSERT_TRUE(device->WriteRegisters(write));
    EXPECT_TRUE(device->LastWriteSucceeded);
    EXPECT_EQ(write.Status, 0);
    EXPECT_EQ(
        Pdus(),
        (std::vector<Bytes>{{1, 0x10, 0, 0x30, 0, 3, 6, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01}}));
    EXPECT_EQ(slave.Register(0x31), 0xABCD);
    EXPECT_EQ(SleepsMade(), Sleeps{"sleep 100"});
}

TEST_F(ADeviceTest, WriteOfMoreRegistersThanARequestCarriesIsRefused) {
    std::vector<std::uint16_t> zeros(123, 0);
    slave.SetRegisters(0, zeros);
    AWriteRequest write;
    write.RegisterCount = 124;
    EXPECT_FALSE(device->WriteRegisters(write));
    EXPECT_EQ(write.Status, 128);
    EXPECT_EQ(slave.RequestCount(), 0u);

    write.RegisterCount = 123;
    write.Status = 0;
    write.Values[122] = 0xBEEF;
    ASSERT_TRUE(device->WriteRegisters(write));
    EXPECT_EQ(slave.Register(122), 0xBEEF);
}

// Byte addresses of the memory image: halved into registers with bit 15 carried over; an odd
// address starts at the high byte of its register.
TEST_F(ADeviceTest, MemoryReadsAtOddAndEvenAddresses) {
    memory.FillPattern(0x8000 + 900, 300, 3);
    memory.FillPattern(96, 10);
    struct Case {
        std::uint16_t address;
        int length;
        Bytes request;  // start register and count
    };
    const std::vector<Case> cases = {
        {0x8000 + 933, 110, {0x81, 0xD2, 0, 56}},  // 466 + 0x8000
        {0x8000 + 934, 110, {0x81, 0xD3, 0, 55}},
        {100, 1, {0, 50, 0, 1}},
        {101, 1, {0, 50, 0, 1}},
        {101, 2, {0, 50, 0, 2}},
        {100, 2, {0, 50, 0, 1}},
    };
    for (const Case& c : cases) {
        slave.ClearRequests();
        std::vector<std::uint8_t> out(c.length + 1, 0xEE);
        EXPECT_EQ(device->ReadMemory(c.address, out.data(), c.length), 0) << c.address;
        ASSERT_EQ(slave.RequestCount(), 1u);
        const Bytes pdu = slave.Requests()[0].pdu;
        EXPECT_EQ(Bytes(pdu.begin() + 2, pdu.end()), c.request) << c.address;
        for (int i = 0; i < c.length; ++i)
            ASSERT_EQ(out[i], memory.At(std::uint16_t(c.address + i))) << c.address << "+" << i;
        EXPECT_EQ(out[c.length], 0xEE) << "written past the length";
    }
}

TEST_F(ADeviceTest, MemoryReadLengthsTheRegisterBlockCannotHoldAreRefused) {
    memory.FillPattern(0, 260);
    std::vector<std::uint8_t> out(300, 0xEE);
    EXPECT_EQ(device->ReadMemory(0, out.data(), 250), 0);  // 125 registers
    EXPECT_EQ(out[249], memory.At(249));
    EXPECT_EQ(device->ReadMemory(1, out.data(), 249), 0);
    for (const auto& [address, length] :
         std::vector<std::pair<int, int>>{{0, 251}, {1, 250}, {0, 255}, {0, 0}, {0, -1}}) {
        slave.ClearRequests();
        out.assign(300, 0xEE);
        EXPECT_EQ(device->ReadMemory(std::uint16_t(address), out.data(), length), 128)
            << address << " " << length;
        EXPECT_EQ(slave.RequestCount(), 0u);
        EXPECT_EQ(out[0], 0xEE);
    }
    // A failed read reports its status.
    settings->Retries = 1;
    slave.Script(SimReply::BadChecksum());
    EXPECT_EQ(device->ReadMemory(0, out.data(), 4), 129);
}

TEST(MaskedRegistersTest, RangesThatTouchTheMaskedRegisters) {
    struct Case {
        std::uint16_t start, count;
        bool hits;
    };
    const std::vector<Case> cases = {
        {0x8003, 2, true},    {0x8003, 1, false}, {0x8004, 1, true},  {0x8006, 1, true},
        {0x8007, 1, false},   {0x8000, 4, false}, {0x8000, 5, true},  {0x8005, 125, true},
        {0x8007, 125, false}, {0xFFFF, 2, false}, {0x8004, 0, false}, {0, 125, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HitsMaskedRegisters(c.start, c.count), c.hits) << c.start << "+" << c.count;
}

// The masked registers' data come back as zeros on devices below generation 3, for that read
// only: what follows is checked and shown as it comes.
TEST_F(ADeviceTest, MaskedRangeZeroesOnlyTheReadThatTouchedIt) {
    slave.SetRegisters(0x8003, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555});
    ARegisterBlock block = Block(0x8003, 2);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(Bytes(block.Data.begin(), block.Data.begin() + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(MaskedRangeFlag);

    Identify(sim::ReportSlaveIdBody("Maker", "LMR 2100", {0x39, 0x30}));
    AReportSlaveID id;
    ASSERT_TRUE(device->ReportSlaveID(id));
    EXPECT_EQ(id.Head.Product, "LMR 2100");
    EXPECT_EQ(id.Head.SerialNumber, 12345u);

    block = Block(0x8007, 1);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.WordValue(), 0x5555);

    // Generation 3 is not masked.
    DeviceGeneration = 3;
    block = Block(0x8003, 2);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.LongValue(), 0x22221111u);
}

TEST_F(ADeviceTest, ReportSlaveIdShapes) {
    struct Case {
        const char* what;
        Bytes body;
        std::string product;
        std::uint32_t version;
        std::uint32_t serial;
        std::string versionText;
    };
    const Bytes six = {9, 9, '0', '4', '2', '7'};
    const std::string longProduct = std::string(120, 'P') + " 4012i7.2";
    const std::vector<Case> cases = {
        {"two serial bytes", sim::ReportSlaveIdBody("Mk", "LMR-1 4012i7.2", {0xFF, 0xFF}),
         "LMR-1 4012i7.2", 4012, 65535, "4012i7.2"},
        {"eight serial bytes",
         sim::ReportSlaveIdBody("Mk", "DPV5LS 3.105i2", {0x10, 0x27, 1, 2, 3, 4, 5, 6}),
         "DPV5LS 3.105i2", 3105, 10000, "3.105i2"},
        {"a decimal serial text", sim::ReportSlaveIdBody("Mk", "LMR 2000", six), "LMR 2000", 2000,
         427, "2000"},
        {"no serial", sim::ReportSlaveIdBody("Mk", "LMR 2500", {1, 2, 3}), "LMR 2500", 2500, 0,
         "2500"},
        {"version below 2000", sim::ReportSlaveIdBody("Mk", "LMR 1999", {0x39, 0x30}), "LMR 1999",
         1999, 0, "1999"},
        {"letters in the version", sim::ReportSlaveIdBody("Mk", "LMK v30a5i9", {1, 1}),
         "LMK v30a5i9", 305, 0, "v30a5i9"},
        {"no blank in the product", sim::ReportSlaveIdBody("Mk", "4100i1", {2, 1}), "4100i1", 4100,
         258, "4100i1"},
        {"product text without its zero", Bytes{'M', 'k', 0, 'L', ' ', '2', '2', '0', '0'},
         "L 2200", 2200, 0, "2200"},
    };
    for (const Case& c : cases) {
        Identify(c.body);
        AReportSlaveID id;
        ASSERT_TRUE(device->ReportSlaveID(id)) << c.what;
        EXPECT_EQ(id.Status, 0) << c.what;
        EXPECT_EQ(id.Head.Maker, "Mk") << c.what;
        EXPECT_EQ(id.Head.Product, c.product) << c.what;
        EXPECT_EQ(id.Head.Version, c.version) << c.what;
        EXPECT_EQ(id.Head.SerialNumber, c.serial) << c.what;
        EXPECT_EQ(id.Head.VersionText, c.versionText) << c.what;
        EXPECT_EQ(std::string(id.ProductChars.data()), c.product) << c.what;
    }
    EXPECT_EQ(slave.Requests().back().pdu, (Bytes{1, 0x11}));
    EXPECT_EQ(SleepsMade(), Sleeps(cases.size(), "sleep 100"));
}

TEST_F(ADeviceTest, ReportSlaveIdTextsAreCutToTheirFields) {
    // "Завод" in code page 1251; a product of 120 characters keeps 109.
    const std::string product = std::string(100, 'P') + " 40123456789";
    Identify(sim::ReportSlaveIdBody("\xC7\xE0\xE2\xEE\xE4", product, {1, 0}));
    AReportSlaveID id;
    ASSERT_TRUE(device->ReportSlaveID(id));
    EXPECT_EQ(id.Head.Maker, "Завод");
    EXPECT_EQ(id.Head.Product, product.substr(0, 109));
    EXPECT_EQ(id.Head.VersionText, "40123456");
    EXPECT_EQ(id.Head.Version, 40123456u);
    EXPECT_EQ(id.ProductChars[109], 0);
}

// A product text whose last word has no digit before its 'i' has no version number: the
// conversion error reaches the caller, and the block keeps its head.
TEST_F(ADeviceTest, ReportSlaveIdWithoutVersionDigits) {
    Identify(sim::ReportSlaveIdBody("Mk", "LMR 2100", {1, 0}));
    AReportSlaveID id;
    ASSERT_TRUE(device->ReportSlaveID(id));
    for (const char* product : {"LMR i2100", "LMR", "LMR v.x", ""}) {
        Identify(sim::ReportSlaveIdBody("Other", product, {1, 0}));
        EXPECT_THROW(device->ReportSlaveID(id), platform::EConvertError) << product;
        EXPECT_EQ(id.Head.Product, "LMR 2100");
        EXPECT_EQ(id.Head.Maker, "Mk");
    }
}

TEST_F(ADeviceTest, RawTransactionHandsBackLengthAndBytes) {
    slave.SetRegisters(0x10, {0x0A0B});
    const std::uint8_t request[] = {1, 3, 0, 0x10, 0, 1};
    std::uint8_t answer[16];
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    ASSERT_TRUE(device->RawTransaction(request, 6, answer, sizeof answer));
    // The RTU link reports the answer's data length: that many bytes from the address on.
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{2, 1, 3, 0xEE}));
    EXPECT_EQ(Pdus(), (std::vector<Bytes>{Bytes(request, request + 6)}));

    // An answer buffer too small for what came is filled only as far as it goes.
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    ASSERT_TRUE(device->RawTransaction(request, 6, answer, 2));
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1], 1);
    EXPECT_EQ(answer[2], 0xEE);

    // No answer buffer: the answer shows in the exchange log only.
    EXPECT_TRUE(device->RawTransaction(request, 6));
}

TEST_F(ADeviceTest, RawProtocolTakesOneByteAndAnyAnswer) {
    settings->Protocol = ProtocolRaw;
    slave.SetStreamHandler([](const Bytes& pending, Bytes& reply) {
        reply = {0x11};
        return pending.size();
    });
    const std::uint8_t block[] = {0x00, 0x03, 0xAA, 0xBB, 0xCC};
    std::uint8_t answer[8] = {};
    ASSERT_TRUE(device->RawTransaction(block, 5, answer, sizeof answer));
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1], 0x11);

    slave.SetStreamHandler([](const Bytes& pending, Bytes& reply) {
        reply = {0x91};
        return pending.size();
    });
    EXPECT_TRUE(device->RawTransaction(block, 5, answer, sizeof answer));
    EXPECT_EQ(answer[1], 0x91);
}

// The loader start goes out once and reads nothing; whatever the device sends is not awaited.
TEST_F(ADeviceTest, LoaderStartIsSentOnceWithoutAnswer) {
    settings->SlaveAddress = 7;
    slave.SetAddress(7);
    ASSERT_TRUE(device->StartReprogramming());
    ASSERT_TRUE(slave.WaitForRequests(1, 2000));
    const auto requests = slave.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, sim::RtuFrame({7, 0x46}));
    EXPECT_EQ(SleepsMade(), Sleeps{});
}

TEST_F(ADeviceTest, AsciiFramingCarriesTheSameTransactions) {
    settings->Protocol = ProtocolASCII;
    slave.SetRegisters(0x10, {0x1234, 0x5678});
    ARegisterBlock block = Block(0x10, 2);
    ASSERT_TRUE(device->ReadRegisters(block));
    EXPECT_EQ(block.LongValue(), 0x56781234u);

    // A short answer is as much a failed attempt in ASCII.
    settings->Retries = 1;
    slave.SetHandler(3, [](const Bytes& pdu) {
        return std::optional<Bytes>(Bytes{pdu[0], 3, 2, 0x11, 0x22});
    });
    EXPECT_FALSE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 129);
    // So is one whose byte count claims more than it carries.
    slave.SetHandler(3, [](const Bytes& pdu) {
        return std::optional<Bytes>(Bytes{pdu[0], 3, 4, 0x11, 0x22});
    });
    EXPECT_FALSE(device->ReadRegisters(block));
    EXPECT_EQ(block.Status, 129);

    Identify(sim::ReportSlaveIdBody("Mk", "DPV5LS 3000", {0x01, 0x02}));
    AReportSlaveID id;
    ASSERT_TRUE(device->ReportSlaveID(id));
    EXPECT_EQ(id.Head.SerialNumber, 0x0201u);
    EXPECT_EQ(id.Head.Version, 3000u);
}

// An answer is judged by the framing of the link that brought it, not by the protocol of the
// device's settings: the archive-file link frames in RTU whatever "net.cfg" says, and a link with

// An ASCII identification answer whose frame (with an LRC of its own) stops before its byte
// count's end carries no identity: every such cut is a failed attempt, and the retry's whole
// answer is the one decoded. Cut in the version word, it would pass for another version.
TEST_F(ADeviceTest, AsciiIdentificationCutShortIsAFailedAttempt) {
    settings->Protocol = ProtocolASCII;
    settings->Retries = 2;
    const Bytes body = sim::ReportSlaveIdBody("M", "LMR 4012i7", {0x34, 0x12});
    Identify(body);
    Bytes whole{1, 0x11, std::uint8_t(body.size())};
    whole.insert(whole.end(), body.begin(), body.end());
    for (std::size_t dataBytes = 0; dataBytes < body.size(); ++dataBytes) {
        SCOPED_TRACE(dataBytes);
        slave.ClearRequests();
        slave.Script(SimReply::Raw(
            sim::AsciiFrame(Bytes(whole.begin(), whole.begin() + 3 + long(dataBytes)))));
        AReportSlaveID id;
        ASSERT_TRUE(device->ReportSlaveID(id));
        EXPECT_EQ(id.Head.Product, "LMR 4012i7");
        EXPECT_EQ(id.Head.Version, 4012u);
        EXPECT_EQ(id.Head.SerialNumber, 0x1234u);
        EXPECT_EQ(slave.RequestCount(), 2u);
    }
}
// settings of its own may speak ASCII to a device whose settings say RTU.
TEST_F(ADeviceTest, AnswersAreJudgedByTheLinksOwnFraming) {
    sim::ArchiveFileBuilder file;
    file.Registers({0x1234, 0x5678});
    AFile recording(file.Write());
    settings->Protocol = ProtocolASCII;  // the serial setting of "net.cfg"
    ADevice fromFile(&recording, settings.get(), "");
    ARegisterBlock block = Block(46, 2);
    ASSERT_TRUE(fromFile.ReadRegisters(block));
    EXPECT_EQ(block.Status, 0);
    EXPECT_EQ(block.LongValue(), 0x56781234u);

    // An ASCII answer whose byte count claims more than it carries stays a failed attempt.
    settings->Protocol = ProtocolRTU;
    settings->Retries = 1;
    device.reset();
    net.reset();
    ACOMSet linkSettings(pty.SlavePath());
    linkSettings.Protocol = ProtocolASCII;
    linkSettings.RtsDelay = kRtsHold;
    ANet asciiLink(&linkSettings, &log);
    ADevice overAscii(&asciiLink, settings.get(), "");
    slave.SetHandler(3, [](const Bytes& pdu) {
        return std::optional<Bytes>(Bytes{pdu[0], 3, 4, 0x11, 0x22});
    });
    block = Block(0x10, 2);
    EXPECT_FALSE(overAscii.ReadRegisters(block));
    EXPECT_EQ(block.Status, 129);
}

TEST(HexByteOfTest, Pairs) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"7F", 127}, {"7f", 112},   {"G1", 1}, {"00", 0},
        {"FF", 255}, {"A9x", 0xA9}, {"", 0},   {"8", 0x80},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(HexByteOf(text), value) << text;
}

TEST(ADeviceBaseTest, ArchiveOperationsOfThePlainDevice) {
    ADevice device(nullptr, nullptr, "");
    device.ArchiveKind = 2;
    AClock position(AClock::Daily);
    EXPECT_FALSE(device.ReadArchiveRecord(position));
    device.BeginArchiveRead(position, true, nullptr);
    device.EndArchiveRead();
    EXPECT_EQ(device.GetArchiveMode(), 2);
    EXPECT_EQ(device.Head.Begin.Kind, AClock::Hourly);
    EXPECT_EQ(device.ReportSink, nullptr);
    EXPECT_EQ(device.Logger, nullptr);
    EXPECT_EQ(device.Net(), nullptr);
    ARegisterBlock block;
    block.RegisterCount = 1;
    EXPECT_FALSE(device.ReadRegisters(block));
    EXPECT_EQ(block.Status, 128);
}

// --- answers cut short, over the serial line, a dialled modem and loopback TCP ---------------

namespace {

enum class LinkKind { Serial, Modem, Tcp };

// One transaction whose first answer stops after `cut` bytes of its RTU frame (ending in a CRC
// of those bytes when `ownCrc`: a device that sent less than its byte count claims); the retry
// is answered whole and must be what the transaction hands back.
struct CutCase {
    const char* name;
    LinkKind link;
    enum Transaction { Read, MaskedRead, Identify, RawArchive } transaction;
    std::size_t cut;
    bool ownCrc;
};

std::string CutCaseName(const ::testing::TestParamInfo<CutCase>& info) {
    const CutCase& c = info.param;
    const char* link = c.link == LinkKind::Serial  ? "Serial"
                       : c.link == LinkKind::Modem ? "Modem"
                                                   : "Tcp";
    return std::string(link) + c.name + std::to_string(c.cut) + (c.ownCrc ? "WithItsOwnCrc" : "");
}

Bytes ArchiveAnswer() {
    Bytes pdu{1, 0x41, 80};
    for (int i = 0; i < 80; ++i)
        pdu.push_back(std::uint8_t(0x20 + i));
    return pdu;
}

const Bytes kIdentity = sim::ReportSlaveIdBody("M", "LMR 2001", {1, 0});

class CutAnswerTest : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override {
        const CutCase& c = GetParam();
        const std::string cfg = (folder_ / "net.cfg").string();
        std::ofstream(cfg, std::ios::binary).flush();
        settings = std::make_unique<ADeviceSet>(cfg);
        settings->FileName.clear();
        settings->Timeout = 1;
        settings->Retries = 2;
        MaskedRangeFlag = false;
        DeviceGeneration = 1;
        if (c.link == LinkKind::Serial) {
            settings->PortName = pty_.SlavePath();
            net = std::make_unique<ANet>(settings.get(), &log);
            ownSlave_ = std::make_unique<sim::SimSlave>(pty_.MasterFd());
            slave = ownSlave_.get();
        } else if (c.link == LinkKind::Modem) {
            // The AT dialogue waits through the sleep hook: a moment of real time in each of its
            // pauses lets the simulated modem answer before the link looks.
            oldSleep_ = platform::SetSleepHook([](unsigned ms) {
                if (ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            settings->Interface = InterfaceModem;
            settings->PortName = pty_.SlavePath();
            settings->PhoneOrHost = "5551234";
            modem_ = std::make_unique<sim::SimModem>(pty_.MasterFd());
            net = std::make_unique<AModem>(settings.get(), &log);
            ASSERT_TRUE(modem_->Connected());
            slave = &modem_->Slave();
        } else {
            settings->Interface = InterfaceInternet;
            settings->PhoneOrHost = "127.0.0.1:" + std::to_string(server_.Port());
            net = std::make_unique<AClient>(settings.get(), &log);
            fd_ = server_.AcceptConnection(2000);
            ASSERT_GE(fd_, 0);
            ownSlave_ = std::make_unique<sim::SimSlave>(fd_);
            slave = ownSlave_.get();
        }
        slave->SetRegisters(0x10, {0x41C8, 0x6983});
        slave->SetRegisters(0x8004, {0x1234, 0x5678});
        slave->SetReportSlaveId(kIdentity);
        slave->SetHandler(0x41, [](const Bytes&) { return ArchiveAnswer(); });
        slave->SetLengthRule(0x41, [](const Bytes&) { return 9; });
        device = std::make_unique<ADevice>(net.get(), settings.get(), "");
    }
    void TearDown() override {
        device.reset();
        net.reset();  // a modem link hangs up here, while its modem still answers
        if (slave)
            slave->Stop();
        modem_.reset();
        if (oldSleep_)
            platform::SetSleepHook(oldSleep_);
        if (fd_ >= 0)
            ::close(fd_);
        MaskedRangeFlag = false;
        DeviceGeneration = 0;
    }

    // The whole answer of the case's transaction, address to CRC.
    static Bytes WholeAnswer(CutCase::Transaction t) {
        switch (t) {
            case CutCase::Read:
                return sim::RtuFrame({1, 3, 4, 0x41, 0xC8, 0x69, 0x83});
            case CutCase::MaskedRead:
                return sim::RtuFrame({1, 3, 4, 0x12, 0x34, 0x56, 0x78});
            case CutCase::Identify: {
                Bytes pdu{1, 0x11, std::uint8_t(kIdentity.size())};
                pdu.insert(pdu.end(), kIdentity.begin(), kIdentity.end());
                return sim::RtuFrame(pdu);
            }
            case CutCase::RawArchive:
                return sim::RtuFrame(ArchiveAnswer());
        }
        return {};
    }

    sim::TempFolder folder_{"tlk-cut"};
    HookRecorder hooks;
    RecordingLog log;
    sim::Pty pty_;
    sim::SimTcpServer server_;
    int fd_ = -1;
    std::unique_ptr<ADeviceSet> settings;
    platform::SleepHook oldSleep_;
    std::unique_ptr<sim::SimSlave> ownSlave_;
    std::unique_ptr<sim::SimModem> modem_;
    std::unique_ptr<ANet> net;
    sim::SimSlave* slave = nullptr;
    std::unique_ptr<ADevice> device;
};

}  // namespace

TEST_P(CutAnswerTest, IsAFailedAttemptAndTheRetryIsTaken) {
    const CutCase& c = GetParam();
    const Bytes whole = WholeAnswer(c.transaction);
    ASSERT_LT(c.cut, whole.size());
    Bytes cut(whole.begin(), whole.begin() + long(c.cut));
    if (c.ownCrc)
        cut = sim::RtuFrame(cut);
    ASSERT_LT(cut.size(), whole.size());
    slave->Script(SimReply::Raw(cut));

    switch (c.transaction) {
        case CutCase::Read:
        case CutCase::MaskedRead: {
            ARegisterBlock block;
            block.StartRegister = c.transaction == CutCase::Read ? 0x10 : 0x8004;
            block.RegisterCount = 2;
            ASSERT_TRUE(device->ReadRegisters(block));
            EXPECT_EQ(block.Status, 0);
            // The masked registers read as zeros; the others as the device sent them.
            EXPECT_EQ(block.LongValue(), c.transaction == CutCase::Read ? 0x698341C8u : 0u);
            break;
        }
        case CutCase::Identify: {
            AReportSlaveID id;
            ASSERT_TRUE(device->ReportSlaveID(id));
            EXPECT_EQ(id.Head.Product, "LMR 2001");
            EXPECT_EQ(id.Head.Version, 2001u);
            break;
        }
        case CutCase::RawArchive: {
            const std::uint8_t request[7] = {1, 0x41, 0, 1, 1, 1, 10};
            std::uint8_t answer[256] = {};
            ASSERT_TRUE(device->RawTransaction(request, 7, answer, sizeof answer));
            EXPECT_EQ(answer[0], 80);
            EXPECT_EQ(Bytes(answer + 1, answer + 81), Bytes(whole.begin(), whole.begin() + 80));
            break;
        }
    }
    EXPECT_EQ(slave->RequestCount(), 2u);
    EXPECT_TRUE(log.Contains("Незаконченный ответ"));
}

namespace {

// Every cut of the two-register read over the serial line, from the head alone to one byte
// short; the cut right before the CRC, with a CRC of its own, is the one whose missing bytes
// read as zeros would have matched. The other transactions, TCP and the dialled modem take the
// telling cuts.
std::vector<CutCase> CutCases() {
    std::vector<CutCase> cases;
    for (std::size_t cut = 3; cut < 9; ++cut) {
        cases.push_back({"Read", LinkKind::Serial, CutCase::Read, cut, false});
        if (cut <= 6)
            cases.push_back({"Read", LinkKind::Serial, CutCase::Read, cut, true});
    }
    for (LinkKind link : {LinkKind::Serial, LinkKind::Tcp}) {
        cases.push_back({"MaskedRead", link, CutCase::MaskedRead, 5, true});
        cases.push_back({"MaskedRead", link, CutCase::MaskedRead, 8, false});
        cases.push_back({"Identify", link, CutCase::Identify, 3 + kIdentity.size() - 2, true});
        cases.push_back({"Identify", link, CutCase::Identify, 3 + kIdentity.size() + 1, false});
        cases.push_back({"RawArchive", link, CutCase::RawArchive, 81, true});
        cases.push_back({"RawArchive", link, CutCase::RawArchive, 84, false});
    }
    cases.push_back({"Read", LinkKind::Tcp, CutCase::Read, 3, false});
    cases.push_back({"Read", LinkKind::Tcp, CutCase::Read, 5, true});
    cases.push_back({"Read", LinkKind::Modem, CutCase::Read, 5, true});
    cases.push_back({"MaskedRead", LinkKind::Modem, CutCase::MaskedRead, 8, false});
    cases.push_back({"RawArchive", LinkKind::Modem, CutCase::RawArchive, 81, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AnswersCutShort, CutAnswerTest, ::testing::ValuesIn(CutCases()),
                         CutCaseName);

}  // namespace

// A posted message that releases the active link while a TCP receive waits for the answer (the
// TCP links let window messages run): the transaction ends as one that could not be sent, and
// nothing touches the released link again (under the sanitizer build a touch is a failure).
TEST(LinkReleasedDuringAnExchangeTest, EndsTheTransactionWithoutTouchingTheLink) {
    for (std::uint8_t protocol : {ProtocolRTU, ProtocolASCII}) {
        SCOPED_TRACE(int(protocol));
        sim::TempFolder folder{"tlk-rel"};
        const std::string cfg = (folder / "net.cfg").string();
        std::ofstream(cfg, std::ios::binary).flush();
        ADeviceSet settings(cfg);
        settings.FileName.clear();
        settings.Interface = InterfaceInternet;
        settings.Protocol = protocol;
        settings.Timeout = 1;
        settings.Retries = 3;
        sim::SimTcpServer server;
        settings.PhoneOrHost = "127.0.0.1:" + std::to_string(server.Port());
        HookRecorder hooks;
        RecordingLog log;
        ActiveNet = new AClient(&settings, &log);
        sim::SimTcpPeer* peer = server.Accept(2000);
        ASSERT_NE(peer, nullptr);
        peer->Slave().SetRegisters(0x10, {1});
        peer->Slave().Script(SimReply::Delayed(2000));
        ADevice device(ActiveNet, &settings, "");

        int pumps = 0;
        const auto old = platform::SetProcessMessagesHook([&] {
            if (++pumps == 3)
                ReleaseActiveNet();
        });
        ARegisterBlock block;
        block.StartRegister = 0x10;
        block.RegisterCount = 1;
        log.Clear();
        EXPECT_FALSE(device.ReadRegisters(block));
        platform::SetProcessMessagesHook(old);
        EXPECT_EQ(block.Status, StatusNotSent);
        EXPECT_EQ(ActiveNet, nullptr);
        EXPECT_EQ(device.Net(), nullptr);
        EXPECT_EQ(peer->Slave().RequestCount(), 1u);
        // The release's own note, and nothing of the receive it cut short.
        EXPECT_FALSE(log.Contains("Нет ответа"));
        EXPECT_EQ(hooks.Count("beep"), 0);
    }
}
