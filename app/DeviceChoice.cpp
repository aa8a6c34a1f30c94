/*
 * Picks the protocol generation and register catalogue from a device's product text and version,
 * and turns text into a listening port, a slave address or a write request. The functions keep no
 * state between calls. ChooseDevice builds on the two generation functions; the others stand
 * alone.
 */
#include "app/DeviceChoice.h"

#include "platform/NumberText.h"

// Each limit belongs to the higher generation: 2999 gives 1 and 3000 gives 2. There is no upper
// bound, so 10000 gives 3, unlike for a flowmeter.
std::uint8_t HeatMeterGeneration(std::uint32_t version) {
    if (version < 2000)
        return 0;
    if (version < 3000)
        return 1;
    if (version < 4000)
        return 2;
    return 3;
}

std::uint8_t FlowmeterGeneration(std::uint32_t version) {
    // The flowmeter's numbering before 2000 is the same oldest protocol as past 9999, so both
    // get generation 0, as a heat meter below 2000 does.
    if (version < 2000 || version > 9999)
        return 0;
    if (version < 3000)
        return 1;
    if (version < 4000)
        return 2;
    return 3;
}

DeviceChoice ChooseDevice(const std::string& product, std::uint32_t version) {
    // A product text with none of the three words returns this as constructed.
    DeviceChoice choice;
    const auto contains = [&](const char* word) { return product.find(word) != std::string::npos; };
    if (contains("LMR") || contains("LMK")) {
        choice.Family = DeviceFamily::HeatMeter;
        choice.Generation = HeatMeterGeneration(version);
        switch (choice.Generation) {
            case 0:
            case 1:
                choice.Catalogue = "LmrGlobals.txt";
                choice.WithEventLog = true;
                break;
            case 2:
                choice.Catalogue = "Lmr3Globals.txt";
                break;
            default:
                choice.Catalogue = "Lmr4Globals.txt";
                break;
        }
    } else if (contains("DPV5LS")) {
        choice.Family = DeviceFamily::Flowmeter;
        choice.Generation = FlowmeterGeneration(version);
        switch (choice.Generation) {
            case 0:
            case 1:
                choice.Catalogue = "DpvGlobals.txt";
                break;
            case 2:
                choice.Catalogue = "Dpv3Globals.txt";
                break;
            default:
                // Generation 3 of both families shares one register map.
                choice.Catalogue = "Lmr4Globals.txt";
                break;
        }
    }
    return choice;
}

std::uint16_t ListeningPort(const std::string& phoneOrHost) {
    ACOMSet settings;
    settings.PhoneOrHost = phoneOrHost;
    int port = 0;
    // Text that is no number or lies outside 0 to 65535, such as 70000, gives the default, so the
    // cast below loses nothing.
    if (!platform::TryStrToInt(settings.PortPart(), port) || port < 0 || port > 65535)
        return DefaultListeningPort;
    return static_cast<std::uint16_t>(port);
}

bool IsArchiveFileMode(const std::string& commandLine) {
    return commandLine.size() >= 2 && commandLine.compare(0, 2, "-o") == 0;
}

std::uint8_t SlaveAddressFromText(const std::string& text) {
    int value = 0;
    if (!platform::TryStrToInt(text, value))
        return 1;
    // Only the low byte is kept, so 257 gives 1.
    return static_cast<std::uint8_t>(value & 0xFF);
}

// Text that is not a number makes StrToInt throw, and the error reaches the caller. The number is
// cut to 16 bits before its bytes are swapped: 0x1234 is stored as 0x3412.
AWriteRequest ServiceWriteRequest(const std::string& text) {
    const auto number = static_cast<std::uint16_t>(platform::StrToInt(text) & 0xFFFF);
    AWriteRequest request;
    request.StartRegister = ServiceRegister;
    request.RegisterCount = 1;
    request.Status = 0;
    // Each word leaves high byte first, so the exchanged word puts the number's low byte first.
    request.Values[0] = static_cast<std::uint16_t>((number << 8) | (number >> 8));
    return request;
}
