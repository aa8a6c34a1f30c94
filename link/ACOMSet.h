#pragma once
// The link settings: what a link needs to reach one device.

#include <cstdint>
#include <string>

// Program-wide full-scale factors of raw 16-bit pressure and temperature values.
extern float PressureScale;     // 1.6 unless "net.cfg" says otherwise
extern float TemperatureScale;  // 151 unless "net.cfg" says otherwise

enum : std::uint8_t { InterfaceRS232 = 0, InterfaceModem = 1, InterfaceInternet = 2 };
enum : std::uint8_t { ProtocolRTU = 1, ProtocolASCII = 2, ProtocolRaw = 3 };

class ACOMSet {
public:
    ACOMSet();
    explicit ACOMSet(const std::string& portName);

    // The defaults of every field but RtsControl, which it leaves as it is.
    void SetDefaults();
    // PhoneOrHost before its last ':' (empty without one) and after it (all of it without one).
    std::string HostPart() const;
    std::string PortPart() const;

    // The longest time-out in seconds. The links multiply it: a read waits (bytes + 1) times
    // it, a modem's silent reply six times it per try, its hang-up two such tries, so a
    // minute is already far past any device that still answers; beyond it a release or a read
    // of a silent device would hold the window for hours.
    static constexpr std::int32_t MaxTimeoutSeconds = 60;
    // The time-out as the links use it: the stored value bounded to 1 .. MaxTimeoutSeconds. A
    // time-out of 0 would make every read wait without limit; one past the bound would wrap
    // the waits built from it.
    std::uint32_t TimeoutSeconds() const;

    std::string PortName = "COM2";
    std::uint8_t Interface = InterfaceRS232;
    std::uint8_t Protocol = ProtocolRTU;
    std::int32_t BaudRate = 9600;
    std::string InitString;
    std::int32_t RtsDelay = 100;
    std::int32_t Pause = 100;
    std::int32_t Retries = 3;
    bool RtsControl = false;
    std::int32_t Timeout = 1;
    std::string PhoneOrHost;
};
