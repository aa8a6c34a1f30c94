#pragma once
// The 27 value types of catalogue entries: how many bytes or registers each reads, how the raw
// bytes become a number and the text the user sees, what the value views hold afterwards, which
// values go to the report sink, and how a typed number is encoded for a register write.
//
// Everything here is pure: the command interpreter (ADevice::ExecuteCommand) does the
// transactions and hands the raw bytes in. The state-bit names and the date conversions are also
// used by the event-log reader and the archive reports.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// --- State bits and dates ---------------------------------------------------------------------

// The names of the set bits of a state word, lowest bit first, each followed by one blank; a
// single blank when no bit is set.
std::string StateBitsText(std::uint32_t word);

// Six bytes in the order of the device clock.
struct APackedDate {
    std::uint8_t Second = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Hour = 0;
    std::uint8_t Day = 0;
    std::uint8_t Month = 0;
    std::uint8_t Year = 0;  // two digits: 52..99 are 1952..1999, 00..51 are 2000..2051
};

// Minutes since 30 November 1899, 00:00 (the device's date counter). The second is not used.
std::uint32_t PackedDateToMinutes(const APackedDate& date);
// The inverse; the second of the result is 0 (its one caller does not use it).
APackedDate MinutesToPackedDate(std::uint32_t minutes);
// The date number DDMMYY.HH held as a float (two decimals only approximate) to minutes: the hour
// is the truncated decimals, so the float's rounding can lose an hour.
std::uint32_t DateFloatToMinutes(float dateNumber);
// Minutes to the date number DDMMYY.HH as a float; the minute is dropped.
float MinutesToDateFloat(std::uint32_t minutes);
// A typed date number DDMMYY.HH to minutes, for writing: the double is split as typed and the
// hour rounded, so every two-decimal hour writes the hour that was typed.
std::uint32_t TypedDateToMinutes(double dateNumber);
// Whether a typed date number DDMMYY.HH names a real date (the two-digit year being 1952 to
// 2051) and an hour 0 to 23 once its decimals are rounded, as TypedDateToMinutes takes them.
bool IsTypedDate(double dateNumber);

// --- Value types -------------------------------------------------------------------------------

class AValueType {
  public:
    // The type codes of the catalogue keywords.
    enum Code : std::uint8_t {
        Float = 1,
        Int = 2,
        Long = 3,
        Char = 4,
        IntTemperature = 5,
        IntPressure = 6,
        STotal = 7,
        SRtClock = 8,
        CharTemperature = 9,
        CharPressure = 10,
        Mem = 11,
        Long3b = 12,
        Discard = 13,
        Bit0 = 14,
        Bit1 = 15,
        BytePv = 16,
        Byte = 17,
        IntTemperatureMinus3 = 18,
        OnOff = 19,
        Pts = 20,
        BaudRate = 21,
        Mdbs = 22,
        TGraph = 23,
        Float3 = 24,
        Seconds = 25,
        IntTemperatureAtmo = 26,
        RtDate = 27,
        Unknown = 255,
    };

    // The catalogue keyword of a code; empty for codes outside 1..27.
    static std::string Keyword(std::uint8_t code);

    enum class Path { Memory, Register, Write, None };
    // Which path a command takes for an entry of this type. None for unknown codes.
    static Path PathFor(std::uint8_t code, bool hasLabel, bool isWrite);

    // Bytes read from the memory image, registers read on the register path, registers written.
    static int MemoryBytes(std::uint8_t code);
    static int RegistersRead(std::uint8_t code);
    static int RegistersWritten(std::uint8_t code);

    // One value for the report sink.
    struct Queued {
        // Single: a value the device keeps as a float, held exactly in FloatValue; the report
        // shows it as the float it is (0.4, not 0.4000000059604645).
        enum KindCode : std::uint8_t { Text = 0, Int = 1, Float = 2, Single = 3 };
        KindCode Kind = Text;
        std::string Range;
        std::string TextValue;
        std::int32_t IntValue = 0;
        double FloatValue = 0;
        bool operator==(const Queued&) const = default;
    };

    // The outcome of a memory-path read.
    struct MemoryResult {
        std::string Text;           // the result text
        std::vector<Queued> Queue;  // what the report sink gets, in this order
        bool StoresView = false;    // when true, View replaces the first ViewBytes of the views
        std::array<std::uint8_t, 12> View{};
    };
    static constexpr int ViewBytes = 12;

    // Decodes the bytes of a successful memory-path read. bytes holds MemoryBytes(code) bytes.
    static MemoryResult DecodeMemory(std::uint8_t code, std::span<const std::uint8_t> bytes,
                                     std::uint8_t mask, const std::string& label);
    // What a failed memory-path read shows and queues: the status text, with the prefix of the
    // text types; only the text types queue (their status text), never an undefined number.
    static MemoryResult MemoryReadFailed(std::uint8_t code, const std::string& statusText,
                                         const std::string& label);

    // Decodes a successful register-path read and returns the result text. data holds the
    // registers in host order (low byte first); "long3b" cuts its value to 24 bits in place.
    static std::string DecodeRegisters(std::uint8_t code, std::span<std::uint8_t> data);

    // The registers of a write and its texts.
    struct WriteRequest {
        std::vector<std::uint16_t> Words;
        std::string SuccessText;
        std::string FailureText;
    };
    // Encodes a typed value. valueText is the text it came from, for the error message. Throws
    // platform::EConvertError when the value does not fit the type's integer.
    static WriteRequest EncodeWrite(std::uint8_t code, double value, const std::string& valueText);

    // The fixed tables (index beyond them: no value of the device).
    static constexpr int BytePvCount = 13;
    static constexpr int PtsCount = 4;
    static constexpr int BaudRateCount = 7;
    static float BytePvValue(int index);
    static std::string PtsName(int index);
    static std::uint16_t BaudRateValue(int index);

    // The field of a byte that a mask selects, shifted down to bit 0; 0 for a mask of 0.
    static std::uint8_t MaskedField(std::uint8_t byte, std::uint8_t mask);
};
