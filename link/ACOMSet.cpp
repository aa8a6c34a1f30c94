#include "link/ACOMSet.h"

float PressureScale = 1.6f;
float TemperatureScale = 151.f;

ACOMSet::ACOMSet() {
    SetDefaults();
}

ACOMSet::ACOMSet(const std::string& portName) : ACOMSet() {
    PortName = portName;
}

void ACOMSet::SetDefaults() {
    // RtsControl is deliberately left alone: it describes the adapter on the user's desk, not a
    // property of the link that a reset should forget.
    PortName = "COM2";
    Interface = InterfaceRS232;
    Protocol = ProtocolRTU;
    BaudRate = 9600;
    InitString.clear();
    RtsDelay = 100;
    Pause = 100;
    Retries = 3;
    Timeout = 1;
    PhoneOrHost.clear();
}

std::string ACOMSet::HostPart() const {
    const auto colon = PhoneOrHost.rfind(':');
    return colon == std::string::npos ? std::string() : PhoneOrHost.substr(0, colon);
}

std::string ACOMSet::PortPart() const {
    const auto colon = PhoneOrHost.rfind(':');
    return colon == std::string::npos ? PhoneOrHost : PhoneOrHost.substr(colon + 1);
}

std::uint32_t ACOMSet::TimeoutSeconds() const {
    if (Timeout < 1) {
        return 1;
    }
    return static_cast<std::uint32_t>(Timeout > MaxTimeoutSeconds ? MaxTimeoutSeconds : Timeout);
}
