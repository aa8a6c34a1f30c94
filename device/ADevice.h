#pragma once
// One Modbus slave behind the active link, and the base of the two device families. The
// transactions (read holding registers, write multiple registers, Report Slave ID, raw frames,
// the loader start) go only through ANet::SendFrame and ANet::ReceiveFrame, so they work the
// same over every link kind.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/AClock.h"
#include "device/ADeviceHead.h"
#include "device/AFileRecord.h"
#include "device/AReportSink.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"

static_assert(std::endian::native == std::endian::little,
              "the value views read device values in host order");

class SLogger;

// Status bytes of a transaction besides 0 (success) and an exception answer's function byte.
constexpr std::uint8_t StatusNotSent = 128;
constexpr std::uint8_t StatusNoAnswer = 129;

// True when any register start .. start + count - 1 (not wrapped to 16 bits) lies in
// 0x8004 to 0x8006, whose data the link zeroes on devices below generation 3.
bool HitsMaskedRegisters(std::uint16_t start, std::uint16_t count);

// The byte spelled by the first two characters: '0'-'9' and 'A'-'F' count, every other
// character (lower case included) is 0. A text shorter than two characters counts its missing
// characters as 0.
std::uint8_t HexByteOf(std::string_view text);

// Request and answer of one holding-register read.
struct ARegisterBlock {
    // The most registers one function-3 answer can carry.
    static constexpr int MaxRegisters = 125;

    std::uint16_t StartRegister = 0;
    std::uint16_t RegisterCount = 0;
    std::uint8_t Status = 0;
    // For each register its low byte, then its high byte.
    std::array<std::uint8_t, 256> Data{};
    std::int32_t RegistersReceived = 0;

    // Stores a function-3 answer (address, 3, byte count, data...) of `length` bytes. False
    // when the answer carries fewer data bytes than the block asked for; the data then start
    // zeroed and hold only what came.
    bool TakeAnswer(const std::uint8_t* answer, int length);

    // The four views, all on the first data byte.
    float FloatValue() const { return std::bit_cast<float>(LongValue()); }
    std::uint16_t WordValue() const { return std::uint16_t(Data[0] | Data[1] << 8); }
    std::uint32_t LongValue() const {
        std::uint32_t v;
        std::memcpy(&v, Data.data(), 4);
        return v;
    }
    std::uint8_t ByteValue() const { return Data[0]; }
};

// The request of one register write; its callers build it.
struct AWriteRequest {
    // The most registers one function-16 request can carry.
    static constexpr int MaxRegisters = 123;

    std::uint16_t StartRegister = 0;
    std::uint16_t RegisterCount = 0;
    // Set by a failed write: 128 not sent, 129 no answer, or an exception answer's function
    // byte. Callers set it to 0.
    std::uint8_t Status = 0;
    // One word per register in host order; each leaves high byte first.
    std::array<std::uint16_t, 127> Values{};
};

// The decoded Report Slave ID answer.
struct AReportSlaveID {
    static constexpr int ProductCapacity = 110;  // at most 109 characters and the zero

    std::array<char, ProductCapacity> ProductChars{};  // as received (code page 1251)
    std::uint8_t Status = 0;
    ADeviceHead Head;

    // Decodes a normal answer (address, 0x11, byte count, maker\0 product\0 serial bytes) of
    // `length` bytes into the head; maker and product become UTF-8. Texts are cut at the
    // answer's end and the product at 109 characters. Throws platform::EConvertError when the
    // product's last word holds no digit before its first 'i'. Only a complete decoding
    // replaces Head.
    void Parse(const std::uint8_t* answer, int length);
};

class ADevice {
public:
    // Loads the catalogue when its name is not empty; EFOpenError and platform::EConvertError
    // of the catalogue reader reach the caller, and no device is made.
    ADevice(ANet* link, ADeviceSet* settings, const std::string& catalogueName);
    virtual ~ADevice();
    ADevice(const ADevice&) = delete;
    ADevice& operator=(const ADevice&) = delete;

    // --- Archive operations, overridden by the families (slot order kept). ---
    // Once per record; false stops the read. The base reads nothing.
    virtual bool ReadArchiveRecord(AClock& position);
    // Once before the first record.
    virtual void BeginArchiveRead(AClock start, bool forward, platform::MessageTarget* window);
    // Once after the last record or after a stop.
    virtual void EndArchiveRead();
    // When the archive-read dialog opens; the base returns ArchiveKind.
    virtual std::uint8_t GetArchiveMode();

    // --- Transactions. ---
    // Function 3. True when an answer came (an exception answer included: the status byte is
    // then its function byte); false with status 128 or 129.
    bool ReadRegisters(ARegisterBlock& block);
    // Function 16. True only for a normal answer; false with the request's status 128, 129 or
    // the exception answer's function byte. Also records LastWriteSucceeded.
    bool WriteRegisters(AWriteRequest& request);
    // Function 17. True for a normal answer, which replaces the head; false with status 128 or
    // 129, and false for an exception answer, which sets the block's status to its function
    // byte and keeps the head. Throws platform::EConvertError for a product text
    // without a version number.
    bool ReportSlaveID(AReportSlaveID& block);
    // The caller's bytes, slave address and function included. When `answer` is given, its first
    // byte gets the answer length and the answer bytes follow, cut to answerCapacity - 1.
    bool RawTransaction(const std::uint8_t* request, int length, std::uint8_t* answer = nullptr,
                        int answerCapacity = 0);
    // Slave address and 0x46, sent once; no answer is read.
    bool StartReprogramming();
    // Reads `length` (1 to 249 at an odd address, 250 at an even one) bytes of the memory image
    // from byte address `address` into out and returns the read's status (0: the bytes are
    // valid). A length the register block cannot hold is refused with 128 and nothing is sent.
    std::uint8_t ReadMemory(std::uint16_t address, std::uint8_t* out, int length);

    static std::string StatusText(std::uint8_t status);

    // --- Catalogue. ---
    void LoadCatalogue(const std::string& fileName);
    static std::uint8_t TypeCodeOf(std::string_view keyword);

    // --- Command interpreter (defined with the value types). ---
    bool ExecuteCommand(const std::string& command);

    // --- Reports (defined with the report classes). ---
    bool WaitReportIdle();
    void ShowEventLog();

    // Daily records in the month-long period from a position, forward or back.
    static std::int32_t PeriodsInMonth(AClock position, bool forward);

    // --- The value of the last command: one set of bytes seen four ways. The interpreter points
    // the views at the register block's data or at the write request's values (both members,
    // so the views stay valid until the next command). index counts in units of the view. ---
    float FloatValue(int index = 0) const { return std::bit_cast<float>(LongValue(index)); }
    std::uint16_t WordValue(int index = 0) const { return Get<std::uint16_t>(index * 2); }
    std::uint32_t LongValue(int index = 0) const { return Get<std::uint32_t>(index * 4); }
    std::uint8_t ByteValue(int index = 0) const { return Get<std::uint8_t>(index); }
    // The bytes the views look at, and their size.
    std::uint8_t* ValueBytes() const { return valueBytes_; }
    int ValueSize() const { return valueSize_; }
    void ViewRegisterData() { ViewBytes(Registers.Data.data(), int(Registers.Data.size())); }
    void ViewWriteValues() {
        ViewBytes(reinterpret_cast<std::uint8_t*>(WriteBlock.Values.data()),
                  int(sizeof WriteBlock.Values));
    }
    void ViewBytes(std::uint8_t* bytes, int size) {
        valueBytes_ = bytes;
        valueSize_ = size;
    }

    // The link, or null once it has been released (a transaction without one fails with 128).
    ANet* Net() const { return Link.get(); }

    std::string ResultText;
    ADeviceHead Head;
    ADeviceSet* Settings = nullptr;
    std::string RequestListFile;
    std::string ReportFileName;  // empty: the archive workbook is not saved
    std::array<std::uint8_t, 6> ClockCopy{};
    std::uint8_t ArchiveKind = 0;
    std::uint8_t DayBoundaryHour = 0;
    std::uint8_t MonthBoundaryDay = 0;
    std::vector<AFileRecord> Catalogue;
    AReportSink* ReportSink = nullptr;  // not owned
    bool ReadParamsFirst = false;
    ANetRef Link;                   // not owned; reads null once the link is released
    ARegisterBlock Registers;       // the device's holding-register reads
    AWriteRequest WriteBlock;       // the interpreter's register writes
    AReportSlaveID Identification;  // the last Report Slave ID answer
    // Whether the last WriteRegisters was answered normally.
    bool LastWriteSucceeded = false;
    std::int32_t RecordCount = 0;
    platform::MessageTarget* ProgressWindow = nullptr;
    std::unique_ptr<SLogger> Logger;

    // Pause before each further attempt and the attempt count, read from the settings at each
    // use so a change in the settings dialog holds from the next request on.
    unsigned Pause() const;
    int Retries() const;  // at least 1

protected:
    // The shared attempt loop of functions 3, 16, 17 and raw frames: returns 0 with the answer,
    // the length the link reported and the answer bytes that came (address to the last data
    // byte), or 128 / 129. An answer that `accept` (when given, with those bytes) turns down
    // counts as a failed attempt, and so does one of another function than the request's (or
    // its exception). The pause comes after each failed attempt, or before every attempt when
    // pauseBeforeEachAttempt (the archive requests).
    std::uint8_t Exchange(const std::uint8_t* request, int length, int expected,
                          bool waitBeforeReceive, std::uint8_t* answer, int capacity,
                          int* answerLength, int* answerBytes,
                          const std::function<bool(const std::uint8_t*, int)>& accept,
                          bool pauseBeforeEachAttempt = false);

    // One archive record's 7-byte request through the attempt loop, the pause before every
    // attempt: true with a normal answer of at least recordBytes data bytes in answer; false with
    // the status the record keeps (128, 129, or an exception answer's first byte).
    bool RequestArchiveAnswer(const std::uint8_t* request, int recordBytes, std::uint8_t* answer,
                              int capacity, std::uint8_t* status);

    // True when the archive kind or the start cursor's kind is none of the four (an archive
    // file's header or a device can name any); the user is told, and the read must not start.
    bool RefuseUnknownArchiveKind(const AClock& start) const;

private:
    // Whether the answer's function is the request's own, or it with bit 7 set.
    static bool AnswersRequest(const std::uint8_t* request, int length, const std::uint8_t* answer,
                               const ANet* net);

    // Command interpreter: the three paths of a catalogue entry (ADeviceCommand.cpp).
    bool ReadMemoryPath(const AFileRecord& entry);
    bool ReadRegisterPath(const AFileRecord& entry);
    bool WritePath(const AFileRecord& entry, double value, const std::string& valueText);

    template <class T>
    T Get(int offset) const {
        T v{};
        if (valueBytes_ && offset >= 0 && offset + int(sizeof(T)) <= valueSize_)
            std::memcpy(&v, valueBytes_ + offset, sizeof(T));
        return v;
    }

    std::uint8_t* valueBytes_ = nullptr;
    int valueSize_ = 0;
};
