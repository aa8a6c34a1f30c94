// ADevice::ExecuteCommand: every access to a named parameter of the device. A line is one of
//   "ReportSlaveID"          identify the device
//   "strike"                 send the serial test pattern
//   ">01 03 00 00 00 01"     send these bytes as a raw request
//   name                     read the catalogue parameter
//   name=number              write it, for the writable types
// What each value type reads, shows and writes lives in AValueType.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "device/ADevice.h"
#include "device/AValueType.h"
#include "platform/NumberText.h"

namespace {

// A raw request is collected in a buffer of this size.
constexpr int RawRequestLimit = 32;

// The number after "=". A request list written on a machine with the other decimal separator
// must keep working, so a point is accepted besides the locale's separator.
double ParseValue(const std::string& text) {
    long double value = 0;
    if (!platform::TryStrToFloat(text, platform::DecimalSeparator(), value) &&
        !platform::TryStrToFloat(text, '.', value)) {
        value = platform::StrToFloat(text);  // raises the conversion error with its message
    }
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<double>::max()) {
        throw platform::EConvertError("'" + text + "' is not a valid floating point value");
    }
    return static_cast<double>(value);
}

void Forward(AReportSink& sink, const AValueType::Queued& q) {
    switch (q.Kind) {
        case AValueType::Queued::Text:
            sink.QueueText(q.Range, q.TextValue);
            break;
        case AValueType::Queued::Int:
            sink.QueueInt(q.Range, q.IntValue);
            break;
        case AValueType::Queued::Float:
            sink.QueueFloat(q.Range, q.FloatValue);
            break;
        case AValueType::Queued::Single:
            sink.QueueSingle(q.Range, static_cast<float>(q.FloatValue));
            break;
    }
}

}  // namespace

bool ADevice::ExecuteCommand(const std::string& commandText) {
    std::string command = commandText;
    ViewRegisterData();

    if (command == "ReportSlaveID") {
        if (!ReportSlaveID(Identification)) {
            ResultText = StatusText(Identification.Status);
            return false;
        }
        Head = Identification.Head;
        const std::uint32_t serial = DeviceGeneration == 0 ? 0 : Head.SerialNumber;
        ResultText = "\r\nПроизводство: " + Head.Maker + "\r\nПродукт: " + Head.Product +
                     "\r\nСерийный номер: " + std::to_string(serial);
        return true;
    }

    if (command == "strike") {
        if (ANet* net = Net()) {
            net->SendStrikePattern();
        }
        return true;
    }

    // Write form: the value follows the last "=", and the name is everything before it, blanks
    // and any earlier "=" included.
    bool isWrite = false;
    double value = 0;
    std::string valueText;
    const std::size_t eq = command.rfind('=');
    if (eq != std::string::npos) {
        valueText = command.substr(eq + 1);
        value = ParseValue(valueText);
        command.resize(eq);
        isWrite = true;
        // Whatever this command turns out to do, a dialog asking after it must not see an
        // older write's success.
        LastWriteSucceeded = false;
    }
    if (command.empty()) {
        throw std::out_of_range("Empty parameter name in the command \"" + commandText + "\"");
    }

    if (command[0] == '>') {
        // Byte pairs at the 1-based positions 2-3, 5-6, 8-9 ...; the character between pairs
        // is not looked at and a lone last character is ignored.
        std::array<std::uint8_t, RawRequestLimit> request{};
        int length = 0;
        for (std::size_t at = 1; at + 1 < command.size(); at += 3) {
            if (length == RawRequestLimit) {
                ResultText = "\r\nСлишком длинный запрос: не больше " +
                             std::to_string(RawRequestLimit) + " байт";
                return true;
            }
            request[static_cast<std::size_t>(length++)] =
                HexByteOf(std::string_view(command).substr(at, 2));
        }
        // The answer shows only in the exchange log.
        RawTransaction(request.data(), length);
        return true;
    }

    const auto entry = std::find_if(Catalogue.begin(), Catalogue.end(),
                                    [&](const AFileRecord& r) { return r.Name == command; });
    if (entry == Catalogue.end()) {
        ResultText = "\r\nНеизвестная команда";
        return false;
    }
    const std::uint8_t code = entry->TypeCode;

    Registers.StartRegister = entry->Address;
    WriteBlock.StartRegister = entry->Address;
    WriteBlock.Status = 0;

    switch (AValueType::PathFor(code, !entry->Label.empty(), isWrite)) {
        case AValueType::Path::None:
            ResultText = "\r\nUnknown type";
            return true;
        case AValueType::Path::Memory:
            return ReadMemoryPath(*entry);
        case AValueType::Path::Register:
            return ReadRegisterPath(*entry);
        case AValueType::Path::Write:
            return WritePath(*entry, value, valueText);
    }
    return true;
}

bool ADevice::ReadMemoryPath(const AFileRecord& entry) {
    const std::uint8_t code = entry.TypeCode;
    const int count = AValueType::MemoryBytes(code);
    // The clock's entry gives a register number; its bytes lie at twice it.
    const std::uint16_t address = code == AValueType::SRtClock
                                      ? static_cast<std::uint16_t>(entry.Address * 2)
                                      : entry.Address;
    std::array<std::uint8_t, AValueType::ViewBytes> bytes{};
    const std::uint8_t status = ReadMemory(address, bytes.data(), count);
    const AValueType::MemoryResult r =
        status == 0 ? AValueType::DecodeMemory(code, std::span(bytes.data(), std::size_t(count)),
                                               entry.Mask, entry.Label)
                    : AValueType::MemoryReadFailed(code, StatusText(status), entry.Label);
    ResultText = r.Text;
    if (r.StoresView) {
        std::memcpy(Registers.Data.data(), r.View.data(), r.View.size());
    }
    if (ReportSink) {
        for (const auto& q : r.Queue) {
            Forward(*ReportSink, q);
        }
    }
    return true;
}

bool ADevice::ReadRegisterPath(const AFileRecord& entry) {
    const std::uint8_t code = entry.TypeCode;
    const int count = AValueType::RegistersRead(code);
    Registers.RegisterCount = static_cast<std::uint16_t>(count);
    if (!ReadRegisters(Registers) || Registers.Status != 0) {
        ResultText = StatusText(Registers.Status);
        return false;
    }
    // The views show this read only, not what an earlier longer read left behind it.
    std::fill(Registers.Data.begin() + 2 * count, Registers.Data.end(), std::uint8_t{0});
    ResultText = AValueType::DecodeRegisters(code, Registers.Data);
    return true;
}

bool ADevice::WritePath(const AFileRecord& entry, double value, const std::string& valueText) {
    const std::uint8_t code = entry.TypeCode;
    // Refuses a value the type cannot carry before anything is sent.
    const AValueType::WriteRequest w = AValueType::EncodeWrite(code, value, valueText);
    WriteBlock.RegisterCount = static_cast<std::uint16_t>(w.Words.size());
    WriteBlock.Values.fill(0);
    std::copy(w.Words.begin(), w.Words.end(), WriteBlock.Values.begin());
    const bool clock = code == AValueType::SRtClock;
    if (clock) {
        // The clock's views keep the register block; its text is there before the write.
        ResultText = w.SuccessText;
    } else {
        ViewWriteValues();
    }
    const bool ok = WriteRegisters(WriteBlock);
    ResultText = ok ? w.SuccessText : w.FailureText;
    if (clock) {
        if (ANet* net = Net()) {
            net->Log(ResultText);
        }
    }
    return true;
}
