#pragma once
// The decisions of the main window that need no window: which family and generation an
// identified device belongs to and which catalogue serves it, the listening port, the start-up
// mode, the address field and the service register write.

#include <cstdint>
#include <string>

#include "device/ADevice.h"

enum class DeviceFamily { Unknown, HeatMeter, Flowmeter };

struct DeviceChoice {
    DeviceFamily Family = DeviceFamily::Unknown;
    std::uint8_t Generation = 0;
    std::string Catalogue;      // empty for an unknown device
    bool WithEventLog = false;  // the heat meters of generations 0 and 1 have an event-log reader
};

// The catalogue of the probe that identifies any device.
inline constexpr const char* ProbeCatalogue = "lmrglobals.txt";

// From the product text and firmware version of a Report Slave ID answer. "LMR" or "LMK"
// anywhere in the product (case-sensitive) is a heat meter, else "DPV5LS" a flowmeter.
DeviceChoice ChooseDevice(const std::string& product, std::uint32_t version);
std::uint8_t HeatMeterGeneration(std::uint32_t version);
std::uint8_t FlowmeterGeneration(std::uint32_t version);

// The port the main window listens on: the port part of the phone-or-host text (after its last
// ':', all of it without one) as a number, 5002 when it is none.
std::uint16_t ListeningPort(const std::string& phoneOrHost);
inline constexpr std::uint16_t DefaultListeningPort = 5002;

// The command line (without the program's name) asks for archive-file mode: it begins with "-o".
bool IsArchiveFileMode(const std::string& commandLine);

// The address field's text as a slave address: the low byte of the integer, 1 when the text is
// no integer (an empty field included).
std::uint8_t SlaveAddressFromText(const std::string& text);

// The service register write for the service field's text: register 0x8015, one register, the
// number's low 16 bits with their bytes exchanged (the number's low byte leaves first). Throws
// platform::EConvertError when the text is no integer.
AWriteRequest ServiceWriteRequest(const std::string& text);
inline constexpr std::uint16_t ServiceRegister = 0x8015;
