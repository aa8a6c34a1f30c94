/*
 * Converts between byte vectors and text, so that tests can write frames as spaced hex.
 */
#pragma once
// Small helpers of the link tests.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// "01 03 0A" -> {0x01, 0x03, 0x0A}
inline std::vector<std::uint8_t> HexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // A word that is not hex makes stoul throw; above FF the low byte is kept.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

inline std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
