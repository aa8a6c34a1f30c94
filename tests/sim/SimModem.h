#pragma once
// A simulated dial-up modem on the device's end of a line: answers AT command lines with
// numeric result codes (no echo), can be silent, busy or without carrier, and once a dial
// connects carries the line to a simulated Modbus slave until the escape "+++" brings it back
// to command mode.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimSlave.h"

namespace sim {

class SimModem {
public:
    explicit SimModem(int fd, std::uint8_t address = 1);
    ~SimModem();
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    // The slave behind the modem, reached once a dial has connected.
    SimSlave& Slave() { return slave_; }

    // The reply to a command line that starts with prefix (the longest prefix that matches
    // wins). Defaults: "0\r" to every line, "1\r" to "ATD".
    void SetReply(const std::string& prefix, std::string reply);
    // Whether a dial connects (default yes).
    void SetDialConnects(bool connects);
    // The reply to the escape "+++" while connected (default "0\r").
    void SetEscapeReply(std::string reply);
    // A silent modem takes everything and answers nothing.
    void SetSilent(bool silent);

    bool Connected() const;
    // The command lines as they came (without CR LF), with "+++" for an escape.
    std::vector<std::string> Commands() const;

private:
    std::size_t Take(const Bytes& pending, Bytes& reply);
    void Line(const std::string& line, Bytes& reply);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> replies_;
    std::string escapeReply_ = "0\r";
    bool dialConnects_ = true;
    bool silent_ = false;
    bool connected_ = false;
    std::string line_;
    bool skipLf_ = false;
    std::vector<std::string> commands_;
    // Last, so that its thread ends before the state it reaches goes.
    SimSlave slave_;
};

}  // namespace sim
