#include "device/AValueType.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "device/AFileRecord.h"
#include "link/ACOMSet.h"
#include "platform/NumberText.h"

namespace {

// --- Fixed tables ---

constexpr float kBytePv[AValueType::BytePvCount] = {0.02f, 0.04f, 0.08f, 0.15f, 0.3f,  0.6f, 1.3f,
                                                    2.6f,  5.0f,  10.0f, 20.0f, 40.0f, 80.0f};

// The position is the field value sent by the device, so reordering entries changes what a stored
// value means.
const char* const kPts[AValueType::PtsCount] = {"100П", "100М", "500П", "Pt100"};

// The element type is 16 bits wide, so a rate above 65535 needs a wider type here, in
// BaudRateValue and in the view DecodeMemory stores.
constexpr std::uint16_t kBaudRate[AValueType::BaudRateCount] = {1200,  2400,  4800, 9600,
                                                                14400, 19200, 28800};

// Bits 25 to 27 begin with a Cyrillic Te, as the device's documentation names them.
const char* const kStateBits[32] = {"P1B", "P1H", "P2B", "P2H", "M12", "P1", "P2", "P5",
                                    "P3B", "P3H", "P4B", "P4H", "M34", "P3", "P4", "P6",
                                    "P5B", "P5H", "P6B", "P6H", "T1",  "T2", "T3", "T4",
                                    "T1H", "Т2B", "Т3H", "Т4B", "D1",  "D2", "ИП", "БП"};

// --- Raw bytes ---

std::uint16_t Word(std::span<const std::uint8_t> b, std::size_t at) {
    // Low byte first, whatever the host's byte order. The span is not bounds-checked, so the
    // caller must have made sure that at + 1 is inside it.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Low word first: bytes 78 56 34 12 give 0x12345678. The high word is widened to unsigned before
// the shift, because as a promoted int a set top bit would be shifted into the sign.
std::uint32_t Dword(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(Word(b, at)) |
           (static_cast<std::uint32_t>(Word(b, at + 2)) << 16);
}

// Bytes 00 00 80 3F give 1.0. The bits are copied with memcpy because reading an integer through a
// float pointer would break the aliasing rules.
float FloatAt(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t bits = Dword(b, at);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <typename T>
void Store(AValueType::MemoryResult& r, const T& value) {
    // A type wider than the view is stopped at compile time instead of overrunning it.
    static_assert(sizeof(T) <= AValueType::ViewBytes);
    r.StoresView = true;
    // Clearing first leaves zeros behind a short value, so a one-byte result read through a wider
    // view carries no leftovers.
    r.View.fill(0);
    std::memcpy(r.View.data(), &value, sizeof(T));
}

// --- Texts ---

std::string General(long double v) {
    return platform::FloatToStr(v);
}

// The digits argument is a minimum width: 10 with 4 digits gives 000A, while a larger value prints
// in full.
std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// Two digits is a minimum, not a cut. The decoders pass the device's year byte and get 24,
// EncodeWrite passes the full year and gets 2024, and a byte such as 255 is printed as it stands.
std::string ClockText(int hour, int minute, int second, int day, int month, int year) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d   %.2d.%.2d.%.2d", hour, minute, second, day,
                  month, year);
    return buf;
}

// A float converted to an integer for the report sink; values the integer cannot hold are
// pinned to its ends (NaN gives 0) instead of being undefined.
std::int32_t SaturatingTrunc(double v) {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

// The three Queue helpers just build an entry; handing it to a report sink is left to whoever
// receives the result.
AValueType::Queued QueueInt(const std::string& range, std::int32_t v) {
    AValueType::Queued q;
    q.Kind = AValueType::Queued::Int;
    q.Range = range;
    q.IntValue = v;
    return q;
}

AValueType::Queued QueueFloat(const std::string& range, double v) {
    AValueType::Queued q;
    q.Kind = AValueType::Queued::Float;
    q.Range = range;
    q.FloatValue = v;
    return q;
}

AValueType::Queued QueueSingle(const std::string& range, float v) {
    AValueType::Queued q = QueueFloat(range, v);
    q.Kind = AValueType::Queued::Single;
    return q;
}

AValueType::Queued QueueText(const std::string& range, const std::string& v) {
    AValueType::Queued q;
    q.Kind = AValueType::Queued::Text;
    q.Range = range;
    q.TextValue = v;
    return q;
}

// A value read over the memory path the common way: shown after "=", kept in the view, and
// queued for the report under the parameter's label.
void ShowFloat(AValueType::MemoryResult& r, float v, const std::string& label) {
    r.Text = "=" + General(v);
    Store(r, v);
    r.Queue.push_back(QueueSingle(label, v));
}

template <typename T>
void ShowInteger(AValueType::MemoryResult& r, T v, const std::string& label) {
    // For a byte, to_string promotes to int and prints its number, not a character. The width of T
    // also decides how many view bytes are filled.
    r.Text = "=" + std::to_string(v);
    Store(r, v);
    r.Queue.push_back(QueueInt(label, static_cast<std::int32_t>(v)));
}

// --- Write encoding ---

[[noreturn]] void OutOfRange(std::uint8_t code, const std::string& valueText) {
    throw platform::EConvertError("'" + valueText + "' is out of range for " +
                                  AValueType::Keyword(code));
}

// The typed value truncated toward zero, refused when the target integer cannot hold it.
std::int64_t TruncIn(double v, double lo, double hi, std::uint8_t code,
                     const std::string& valueText) {
    // Truncation comes before the range test, so a fraction beyond a limit is still accepted: with
    // a lower limit of 0, -0.5 becomes zero and passes, while -1 is refused.
    double t = std::trunc(v);
    if (!(t >= lo && t <= hi)) {  // also catches NaN
        OutOfRange(code, valueText);
    }
    return static_cast<std::int64_t>(t);
}

// A double holds these three limits exactly, so the comparisons in TruncIn are not blurred by
// rounding.
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;
constexpr double kUint32Max = 4294967295.0;

float ToSingle(double v, std::uint8_t code, const std::string& valueText) {
    // Infinity is refused here as well. Without the test, a double beyond the float range would
    // make the conversion below undefined.
    if (std::isnan(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
        OutOfRange(code, valueText);
    }
    return static_cast<float>(v);
}

// Mirrors Dword, low word first: 0x00012345 becomes 0x2345, then 0x0001.
void PushDword(std::vector<std::uint16_t>& words, std::uint32_t v) {
    words.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
    words.push_back(static_cast<std::uint16_t>(v >> 16));
}

void PushFloat(std::vector<std::uint16_t>& words, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PushDword(words, bits);
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula free of leap cases.
    y -= m <= 2;
    // The adjustment makes the division round down for negative years too, so the year within the
    // 400-year era stays in 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and February month 11. For 1 April the month index is 1, (153 * 1 + 2) / 5
    // is 31, and the day of the year comes to 31, counted from 0 at 1 March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the distance from 1 March of year 0 to 1 January 1970,
    // so that last date yields 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year and the same rounding down for days
// before the shifted origin.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far in the era, so that dividing by 365 cannot run into
    // the next year on a leap day.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the previous March-based year, so they get their
    // calendar year back here.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Day 0 of the class library's date-time numbers is 30 December 1899.
const std::int64_t kDateTimeEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

// --- State bits and dates ---------------------------------------------------------------------

std::string StateBitsText(std::uint32_t word) {
    // No bits set gives one blank, so the result is never an empty string.
    if (word == 0) {
        return " ";
    }
    std::string text;
    for (int bit = 0; bit < 32; ++bit) {
        // Bits are named from the lowest up, with a blank after each name: 0x21 gives "P1B P1 ".
        // The one is unsigned because bit 31 would not fit a signed int.
        if (word & (std::uint32_t{1} << bit)) {
            text += kStateBits[bit];
            text += ' ';
        }
    }
    return text;
}

// Counts minutes from 30 November 1899 with a March-based calendar. 1 January 2000, 00:00 becomes
// month 10 of year 99, which gives day 36556 and 52640640 minutes. MinutesToPackedDate must use
// the same constants to undo it.
std::uint32_t PackedDateToMinutes(const APackedDate& date) {
    std::int64_t m;
    std::int64_t y;
    if (date.Month >= 3) {
        m = date.Month - 3;
        y = date.Year;
    } else {
        m = date.Month + 9;
        // Widened to a signed type first: January of year 0 gives -1 here, which the next step
        // turns into 99, that is 1999 in the March-based count.
        y = static_cast<std::int64_t>(date.Year) - 1;
    }
    // The two-digit year is placed in a century after the March shift, so the window runs from
    // March 1952 to February 2052: March of 52 is 1952, but February of 52 is 2052.
    if (y < 52) {
        y += 100;
    }
    const std::int64_t fullYear = 1900 + y;
    const std::int64_t c = fullYear / 100;
    const std::int64_t ya = fullYear % 100;
    const std::int64_t days =
        (153 * m + 2) / 5 + (146097 * c) / 4 + (1461 * ya) / 4 + date.Day + 1721119 - 2414989;
    return static_cast<std::uint32_t>((days * 24 + date.Hour) * 60 + date.Minute);
}

// Undoes PackedDateToMinutes by peeling off minutes, hours, centuries, years and months in turn.
// For 52640640 the day count is 36556, the century 19, the year 99 and the March-based month 10,
// which ends as 1 January of year 0.
APackedDate MinutesToPackedDate(std::uint32_t mc) {
    APackedDate r;
    r.Minute = static_cast<std::uint8_t>(mc % 60);
    std::uint32_t t = mc / 60;
    r.Hour = static_cast<std::uint8_t>(t % 24);
    const std::uint32_t days = t / 24;
    // The two constants shift the count back to the calendar's own origin. Even at zero minutes
    // this is 693870, so the subtractions below do not wrap.
    const std::uint32_t j = days + 2414989 - 1721119;
    std::uint32_t x = 4 * j - 1;
    const std::uint32_t c = x / 146097;
    std::uint32_t d = (x - 146097 * c) / 4;
    x = 4 * d + 3;
    const std::uint32_t ya = x / 1461;
    d = (x - 1461 * ya + 4) / 4;
    x = 5 * d - 3;
    const std::uint32_t m = x / 153;
    r.Day = static_cast<std::uint8_t>((x - 153 * m + 5) / 5);
    std::int64_t fullYear = 100 * static_cast<std::int64_t>(c) + ya;
    // March-based months 0 to 9 are March to December; 10 and 11 are January and February of the
    // following calendar year.
    if (m < 10) {
        r.Month = static_cast<std::uint8_t>(m + 3);
    } else {
        r.Month = static_cast<std::uint8_t>(m - 9);
        fullYear += 1;
    }
    std::int64_t yy = fullYear - 1900;
    // Brings 2000 to 2099 back to the two-digit years 0 to 99.
    if (yy > 99) {
        yy -= 100;
    }
    r.Year = static_cast<std::uint8_t>(yy);
    return r;
}

namespace {

// Takes the decimal digits apart as day, month and two-digit year: 150324 is day 15, month 3, year
// 24. The minute is zero because the number has no place for it.
APackedDate SplitDateNumber(std::int64_t a, int hour) {
    APackedDate p;
    p.Day = static_cast<std::uint8_t>(a / 10000);
    p.Month = static_cast<std::uint8_t>((a / 100) % 100);
    p.Year = static_cast<std::uint8_t>(a % 100);
    p.Hour = static_cast<std::uint8_t>(hour);
    p.Minute = 0;
    return p;
}

}  // namespace

// The whole part is the date as ddmmyy and the hundredths are the hour. 10100 therefore means 1
// January 2000 at hour 0 and gives 52640640.
std::uint32_t DateFloatToMinutes(float dateNumber) {
    const double x = dateNumber;
    const std::int64_t a = SaturatingTrunc(x);
    const int hour = SaturatingTrunc((x - static_cast<double>(a)) * 100);
    return PackedDateToMinutes(SplitDateNumber(a, hour));
}

// The minutes within the hour are dropped, so a round trip returns to the start of the hour:
// 52640730 is 01:30 and becomes about 10100.01.
float MinutesToDateFloat(std::uint32_t minutes) {
    const APackedDate p = MinutesToPackedDate(minutes);
    return static_cast<float>(p.Day * 10000 + p.Month * 100 + p.Year + p.Hour * 0.01);
}

namespace {

// A typed date number DDMMYY.HH as typed: the hour is its two decimals, rounded.
APackedDate SplitTypedDate(double dateNumber) {
    const std::int64_t a = SaturatingTrunc(dateNumber);
    const int hour = SaturatingTrunc(std::round((dateNumber - static_cast<double>(a)) * 100));
    return SplitDateNumber(a, hour);
}

}  // namespace

std::uint32_t TypedDateToMinutes(double dateNumber) {
    return PackedDateToMinutes(SplitTypedDate(dateNumber));
}

bool IsTypedDate(double dateNumber) {
    if (!(dateNumber >= 0 && dateNumber < 1000000)) {  // also catches NaN
        return false;
    }
    const APackedDate p = SplitTypedDate(dateNumber);
    if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Hour > 23) {
        return false;
    }
    // The two digits of the year stand for 1952 to 2051, as the device's date counter has them.
    const std::int64_t year = p.Year < 52 ? 2000 + p.Year : 1900 + p.Year;
    const unsigned month = p.Month;
    const unsigned nextMonth = month == 12 ? 1 : month + 1;
    const std::int64_t daysInMonth = DaysFromCivil(month == 12 ? year + 1 : year, nextMonth, 1) -
                                     DaysFromCivil(year, month, 1);
    return p.Day <= daysInMonth;
}

// --- Value types -------------------------------------------------------------------------------

std::string AValueType::Keyword(std::uint8_t code) {
    return std::string(CatalogueTypeKeyword(code));
}

// A label generally sends a parameter over the memory path. For the plain numeric types this holds
// even when isWrite is set; the write path is chosen just for those without one. An unknown code
// gives None.
AValueType::Path AValueType::PathFor(std::uint8_t code, bool hasLabel, bool isWrite) {
    switch (code) {
        case Float:
        case Float3:
        case Int:
        case Long:
        case Long3b:
        case Seconds:
            if (hasLabel) {
                return Path::Memory;
            }
            return isWrite ? Path::Write : Path::Register;
        case IntTemperature:
        case IntTemperatureMinus3:
        case CharTemperature:
        case CharPressure:
            return hasLabel ? Path::Memory : Path::Register;
        // The write test comes before the label test, so a labelled clock is read from memory but
        // still written through registers.
        case SRtClock:
            if (isWrite) {
                return Path::Write;
            }
            return hasLabel ? Path::Memory : Path::Register;
        case STotal:
        case RtDate:
            return isWrite ? Path::Write : Path::Register;
        case Char:
        case IntPressure:
        case Mem:
        case Discard:
        case Bit0:
        case Bit1:
            return Path::Register;
        case BytePv:
        case Byte:
        case OnOff:
        case Mdbs:
        case Pts:
        case BaudRate:
        case TGraph:
        case IntTemperatureAtmo:
            return Path::Memory;
        default:
            return Path::None;
    }
}

// DecodeMemory checks its input against this count and then indexes without further checks, so a
// branch there may not read beyond the number given here. Zero means the type has no memory form.
int AValueType::MemoryBytes(std::uint8_t code) {
    switch (code) {
        case Float:
        case Float3:
        case Long:
        case Long3b:
        case Seconds:
            return 4;
        case Int:
        case IntTemperature:
        case IntTemperatureMinus3:
        case IntTemperatureAtmo:
            return 2;
        case SRtClock:
            return 6;
        case CharTemperature:
        case CharPressure:
        case BytePv:
        case Byte:
        case OnOff:
        case Mdbs:
        case Pts:
        case BaudRate:
            return 1;
        case TGraph:
            return 12;
        default:
            return 0;
    }
}

// Registers are two bytes each, and DecodeRegisters doubles this number for its length check.
// Single-byte types still take a whole register.
int AValueType::RegistersRead(std::uint8_t code) {
    switch (code) {
        case Float:
        case Float3:
        case Long:
        case Long3b:
        case Seconds:
        case Discard:
        case RtDate:
            return 2;
        case Int:
        case Char:
        case IntTemperature:
        case IntTemperatureMinus3:
        case IntPressure:
        case CharTemperature:
        case CharPressure:
        case Bit0:
        case Bit1:
            return 1;
        case SRtClock:
            return 3;
        case STotal:
        case Mem:
            return 4;
        default:
            return 0;
    }
}

// Must equal the number of words EncodeWrite produces for the same code; zero marks a type it does
// not encode.
int AValueType::RegistersWritten(std::uint8_t code) {
    switch (code) {
        case Float:
        case Float3:
        case Long:
        case Long3b:
        case Seconds:
        case RtDate:
            return 2;
        case Int:
            return 1;
        case SRtClock:
            return 3;
        case STotal:
            return 4;
        default:
            return 0;
    }
}

float AValueType::BytePvValue(int index) {
    return index >= 0 && index < BytePvCount ? kBytePv[index] : 0.0f;
}

std::string AValueType::PtsName(int index) {
    return index >= 0 && index < PtsCount ? kPts[index] : "";
}

std::uint16_t AValueType::BaudRateValue(int index) {
    return index >= 0 && index < BaudRateCount ? kBaudRate[index] : 0;
}

std::uint8_t AValueType::MaskedField(std::uint8_t byte, std::uint8_t mask) {
    // A zero mask has no lowest set bit, and the loop below would never find its end.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (!(mask & (1u << shift))) {
        ++shift;
    }
    // The field is moved down to bit 0: byte 0xB4 under mask 0x30 leaves 0x30, which is shifted by
    // 4 to give 3.
    return static_cast<std::uint8_t>((byte & mask) >> shift);
}

AValueType::MemoryResult AValueType::DecodeMemory(std::uint8_t code,
                                                  std::span<const std::uint8_t> bytes,
                                                  std::uint8_t mask, const std::string& label) {
    MemoryResult r;
    if (bytes.size() < static_cast<std::size_t>(MemoryBytes(code))) {
        return r;  // the interpreter always hands in the full count
    }
    switch (code) {
        case Float:
        case Float3: {
            const float v = FloatAt(bytes, 0);
            r.Text = "=" + General(v);
            Store(r, v);
            if (code == Float) {
                r.Queue.push_back(QueueSingle(label, v));
            } else {
                // The report shows the value as three bytes of a 16.16 fixed-point number
                // scaled by 1/200.
                const float s = static_cast<float>(v * 0.005);
                const std::int32_t n = SaturatingTrunc(static_cast<double>(s) * 65536);
                const std::uint32_t u = static_cast<std::uint32_t>(n);
                r.Queue.push_back(
                    QueueInt(label + "0", static_cast<std::int32_t>((u >> 16) & 0xFF)));
                r.Queue.push_back(
                    QueueInt(label + "1", static_cast<std::int32_t>((u >> 8) & 0xFF)));
                r.Queue.push_back(QueueInt(label + "2", static_cast<std::int32_t>(u & 0xFF)));
            }
            break;
        }
        case Int: {
            ShowInteger(r, Word(bytes, 0), label);
            break;
        }
        case Long:
        case Long3b:
        case Seconds: {
            ShowInteger(r, Dword(bytes, 0), label);
            break;
        }
        case Byte: {
            ShowInteger(r, bytes[0], label);
            break;
        }
        case IntTemperature:
        case IntTemperatureMinus3: {
            const std::uint16_t w = Word(bytes, 0);
            float v = static_cast<float>(w * (1.0 / 65535) * TemperatureScale);
            if (code == IntTemperatureMinus3) {
                v = static_cast<float>(v - 3.0f);
                if (std::fabs(v) < 0.01f) {
                    v = 0;
                }
            }
            ShowFloat(r, v, label);
            break;
        }
        case IntTemperatureAtmo: {
            const std::uint16_t w = Word(bytes, 0);
            const float v = static_cast<float>(w * (1.0 / 65535) * 100 - 50);
            ShowFloat(r, v, label);
            break;
        }
        case CharTemperature: {
            const std::uint8_t b = bytes[0];
            const float v = static_cast<float>(b * 0.1);
            // The float first, then the raw byte over its lowest byte: callers of this type
            // read the byte view.
            ShowFloat(r, v, label);
            r.View[0] = b;
            break;
        }
        case CharPressure: {
            const float v = static_cast<float>(bytes[0] * 0.01);
            ShowFloat(r, v, label);
            break;
        }
        case TGraph: {
            r.Text = "Ok";
            r.StoresView = true;
            std::memcpy(r.View.data(), bytes.data(), 12);
            for (int k = 1; k <= 12; ++k) {
                r.Queue.push_back(QueueFloat(label + std::to_string(k), bytes[k - 1] * 0.1));
            }
            break;
        }
        case BytePv: {
            const std::uint8_t b = bytes[0];
            if (b >= BytePvCount) {
                r.Text = "=?" + std::to_string(b);
                Store(r, b);
                break;
            }
            const float t = kBytePv[b];
            r.Text = "=" + General(t);
            Store(r, static_cast<std::uint8_t>(t));
            r.Queue.push_back(QueueSingle(label, t));
            break;
        }
        case OnOff:
        case Mdbs:
        case Pts: {
            const std::uint8_t b = MaskedField(bytes[0], mask);
            Store(r, b);
            std::string text;
            if (code == OnOff) {
                text = b != 0 ? "ВКЛ" : "ВЫКЛ";
            } else if (code == Mdbs) {
                text = b != 0 ? "ASCII" : "RTU";
            } else if (b < PtsCount) {
                text = kPts[b];
            } else {
                r.Text = "=?" + std::to_string(b);
                break;
            }
            r.Queue.push_back(QueueText(label, text));
            r.Text = "=" + text;
            break;
        }
        case BaudRate: {
            const std::uint8_t b = MaskedField(bytes[0], mask);
            if (b >= BaudRateCount) {
                r.Text = "=?" + std::to_string(b);
                Store(r, b);
                break;
            }
            ShowInteger(r, kBaudRate[b], label);
            break;
        }
        case SRtClock: {
            // second, minute, hour, day, month, yy
            const std::string text =
                ClockText(bytes[2], bytes[1], bytes[0], bytes[3], bytes[4], bytes[5]);
            r.StoresView = true;
            std::memcpy(r.View.data(), bytes.data(), 6);
            r.Queue.push_back(QueueText(label, text));
            r.Text = ">" + text;
            break;
        }
        default:
            break;
    }
    return r;
}

// The result when the bytes could not be read. Types reported as text queue the status in place of
// the value; the view is not marked for storing here, whatever the code.
AValueType::MemoryResult AValueType::MemoryReadFailed(std::uint8_t code,
                                                      const std::string& statusText,
                                                      const std::string& label) {
    MemoryResult r;
    r.Text = statusText;
    switch (code) {
        case OnOff:
        case Mdbs:
        case Pts:
            r.Queue.push_back(QueueText(label, statusText));
            r.Text = "=" + statusText;
            break;
        case SRtClock:
            r.Queue.push_back(QueueText(label, statusText));
            r.Text = ">" + statusText;
            break;
        default:
            // The bytes of a failed read are not a value: nothing numeric is queued.
            break;
    }
    return r;
}

std::string AValueType::DecodeRegisters(std::uint8_t code, std::span<std::uint8_t> data) {
    const int needed = RegistersRead(code) * 2;
    if (needed == 0 || data.size() < static_cast<std::size_t>(needed)) {
        return "";
    }
    std::span<const std::uint8_t> b = data;
    switch (code) {
        case Float:
        case Float3: {
            const float v = FloatAt(b, 0);
            // Small values keep their digits.
            if (std::fabs(v) > 0.01f) {
                return "=" + platform::FormatFloat("0.000", v);
            }
            return "=" + General(v);
        }
        case Int: {
            const std::uint16_t w = Word(b, 0);
            return "=" + std::to_string(w) + "(0x" + Hex(w, 4) + ")";
        }
        case Long:
            return "=" + std::to_string(static_cast<std::int32_t>(Dword(b, 0)));
        case Long3b: {
            // Only 24 bits are the value; the cut is kept in the block so the views agree.
            data[3] = 0;
            const std::uint32_t u = Dword(b, 0);
            return "=" + platform::FormatFloat("0.00", u / 60.0);
        }
        case Seconds:
            return "=" + platform::FormatFloat("0.00", Dword(b, 0) / 3600.0);
        case Char:
            return "=" + std::to_string(b[0]);
        case IntTemperature:
        case IntTemperatureMinus3:
            return "=" +
                   platform::FormatFloat("000.00", Word(b, 0) * (1.0 / 65536) * TemperatureScale);
        case IntPressure:
            return "=" + platform::FormatFloat("0.000", Word(b, 0) * (1.0 / 65536) * PressureScale);
        case CharTemperature:
            return "=" + platform::FormatFloat("00.00", b[0] * 0.1);
        case CharPressure:
            return "=" + platform::FormatFloat("0.000", b[1] * 0.01);
        case STotal: {
            const std::int32_t n = static_cast<std::int32_t>(Dword(b, 0));
            const float f = FloatAt(b, 4);
            return platform::FormatC("= %f", static_cast<double>(n) + f);
        }
        case SRtClock:
            return ">" + ClockText(b[2], b[1], b[0], b[3], b[4], b[5]);
        case Mem:
            return "\r\n\next=" + Hex(Word(b, 0), 4) + "\r\nprev=" + Hex(Word(b, 2), 4) +
                   "\r\nlen =" + Hex(Word(b, 4), 4) + "\r\nmem =" + Hex(b[6], 2);
        case Discard:
            return "=" + StateBitsText(static_cast<std::uint32_t>(Word(b, 0)) +
                                       65536u * static_cast<std::uint32_t>(Word(b, 2)));
        case Bit0:
            return b[0] != 0 ? "=ОТКАЗ" : "=НОРМА";
        case Bit1:
            return b[1] != 0 ? "=ОТКАЗ" : "=НОРМА";
        case RtDate:
            return "=" + General(MinutesToDateFloat(Dword(b, 0)));
        default:
            return "";
    }
}

AValueType::WriteRequest AValueType::EncodeWrite(std::uint8_t code, double value,
                                                 const std::string& valueText) {
    WriteRequest w;
    switch (code) {
        case Float:
        case Float3:
            PushFloat(w.Words, ToSingle(value, code, valueText));
            w.SuccessText = "Удатцча :)";
            w.FailureText = "УЖОС!!!";
            break;
        case Int: {
            // The low 16 bits of the integer: 65536 writes 0, -1 writes 0xFFFF.
            const std::int64_t n = TruncIn(value, kInt32Min, kInt32Max, code, valueText);
            w.Words.push_back(static_cast<std::uint16_t>(n & 0xFFFF));
            w.SuccessText = "TYPE";
            w.FailureText = "NO TYPE!";
            break;
        }
        case Long:
        case Seconds: {
            // "long" reads signed: every value that fits 32 bits signed or unsigned is written as
            // its two's-complement bits (-1 sends FF FF FF FF).
            const std::int64_t n = TruncIn(value, kInt32Min, kUint32Max, code, valueText);
            PushDword(w.Words, static_cast<std::uint32_t>(n));
            w.SuccessText = "Удача :)";
            w.FailureText = "УЖОС!!!";
            break;
        }
        case Long3b: {
            // Hours written as minutes. A product within rounding noise of a whole minute is
            // that minute (2.05 h is 122.99999999999999 in binary and must write 123).
            const double minutes = value * 60;
            const double nearest = std::round(minutes);
            const double whole = std::fabs(minutes - nearest) <= 1e-9 ? nearest : minutes;
            const std::int64_t n = TruncIn(whole, kInt32Min, kInt32Max, code, valueText);
            PushDword(w.Words, static_cast<std::uint32_t>(n) & 0xFFFFFF);
            w.SuccessText = "Удача :)";
            w.FailureText = "УЖОС!!!";
            break;
        }
        case STotal: {
            const std::int64_t n = TruncIn(value, kInt32Min, kInt32Max, code, valueText);
            const float f = static_cast<float>(value - static_cast<double>(n));
            PushDword(w.Words, static_cast<std::uint32_t>(n));
            PushFloat(w.Words, f);
            w.SuccessText = "Succes";
            w.FailureText = "Fail...";
            break;
        }
        case SRtClock: {
            // The class library's date-time number; its date range is the years 1 to 9999.
            if (!(value >= -693593.0 && value < 2958466.0)) {
                OutOfRange(code, valueText);
            }
            std::int64_t day = static_cast<std::int64_t>(std::trunc(value));
            std::int64_t ms =
                std::llround(std::fabs(value - static_cast<double>(day)) * 86400000.0);
            if (ms >= 86400000) {
                ms -= 86400000;
                day += 1;
            }
            std::int64_t year;
            unsigned month;
            unsigned dayOfMonth;
            CivilFromDays(day + kDateTimeEpoch, year, month, dayOfMonth);
            const int seconds = static_cast<int>(ms / 1000);
            const int hour = seconds / 3600;
            const int minute = seconds / 60 % 60;
            const int second = seconds % 60;
            const unsigned yy = static_cast<unsigned>((year & 0xFF) + 48) & 0xFF;
            w.Words.push_back(static_cast<std::uint16_t>(second * 256 + minute));
            w.Words.push_back(static_cast<std::uint16_t>(hour * 256 + dayOfMonth));
            w.Words.push_back(static_cast<std::uint16_t>(month * 256 + yy));
            w.SuccessText =
                "Written>" + ClockText(hour, minute, second, static_cast<int>(dayOfMonth),
                                       static_cast<int>(month), static_cast<int>(year));
            w.FailureText = "Fail!";
            break;
        }
        case RtDate: {
            // The device's date counter would carry a day or hour that does not exist over into
            // another date, and the write would report success for a date never typed.
            if (!IsTypedDate(value)) {
                OutOfRange(code, valueText);
            }
            PushDword(w.Words, TypedDateToMinutes(value));
            w.SuccessText = "Удача :)";
            w.FailureText = "УЖОС!!!";
            break;
        }
        default:
            break;
    }
    return w;
}
