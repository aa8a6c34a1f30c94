#include "sim/SimModem.h"

namespace sim {

SimModem::SimModem(int fd, std::uint8_t address) : slave_(fd, address) {
    replies_[""] = "0\r";
    replies_["ATD"] = "1\r";
    slave_.SetStreamHandler(
        [this](const Bytes& pending, Bytes& reply) { return Take(pending, reply); });
}

SimModem::~SimModem() {
    slave_.Stop();
}

void SimModem::SetReply(const std::string& prefix, std::string reply) {
    std::lock_guard lock(mutex_);
    replies_[prefix] = std::move(reply);
}

void SimModem::SetDialConnects(bool connects) {
    std::lock_guard lock(mutex_);
    dialConnects_ = connects;
}

void SimModem::SetEscapeReply(std::string reply) {
    std::lock_guard lock(mutex_);
    escapeReply_ = std::move(reply);
}

void SimModem::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

bool SimModem::Connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::vector<std::string> SimModem::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::size_t SimModem::Take(const Bytes& pending, Bytes& reply) {
    std::lock_guard lock(mutex_);
    if (connected_) {
        // The escape is "+++" on its own (followed by the guard silence); anything else is data
        // for the slave, a "+++ATH0" line included.
        if (pending.size() == 3 && pending[0] == '+' && pending[1] == '+' && pending[2] == '+') {
            commands_.push_back("+++");
            connected_ = false;
            reply.assign(escapeReply_.begin(), escapeReply_.end());
            return 3;
        }
        return 0;
    }
    // Command mode takes every byte, so that nothing of a half-come line reaches the slave.
    for (const std::uint8_t byte : pending) {
        if (skipLf_ && byte == '\n') {
            skipLf_ = false;
            continue;
        }
        skipLf_ = false;
        if (byte == '\r') {
            skipLf_ = true;
            Line(line_, reply);
            line_.clear();
            if (connected_) {
                // Bytes after the dial's line are for the call; a dialler sends none.
                break;
            }
        } else {
            line_ += static_cast<char>(byte);
        }
    }
    return pending.size();
}

void SimModem::Line(const std::string& line, Bytes& reply) {
    commands_.push_back(line);
    if (silent_) {
        return;
    }
    std::string best;
    for (const auto& [prefix, text] : replies_) {
        if (line.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best.size()) {
            best = prefix;
        }
    }
    const std::string& text = replies_[best];
    reply.insert(reply.end(), text.begin(), text.end());
    if (line.compare(0, 3, "ATD") == 0 && dialConnects_) {
        connected_ = true;
    }
}

}  // namespace sim
