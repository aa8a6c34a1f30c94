#pragma once
// Helpers the device tests share: the queued report values a test expects, number texts with
// either decimal separator, and register words as the host keeps them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "device/AValueType.h"

namespace devicetest {

using Q = AValueType::Queued;

inline Q Int(const std::string& range, std::int32_t v) {
    Q q;
    q.Kind = Q::Int;
    q.Range = range;
    q.IntValue = v;
    return q;
}
inline Q Flt(const std::string& range, double v) {
    Q q;
    q.Kind = Q::Float;
    q.Range = range;
    q.FloatValue = v;
    return q;
}
inline Q Txt(const std::string& range, const std::string& v) {
    Q q;
    q.Kind = Q::Text;
    q.Range = range;
    q.TextValue = v;
    return q;
}

// Number texts are checked with both separators; the expectations are written with a point.
inline std::string WithSeparator(std::string text, char separator) {
    std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

// Register words in host order (low byte first), as the decoders get them after the swap.
inline std::vector<std::uint8_t> HostBytes(const std::vector<std::uint16_t>& regs) {
    std::vector<std::uint8_t> b;
    for (auto r : regs) {
        b.push_back(static_cast<std::uint8_t>(r & 0xFF));
        b.push_back(static_cast<std::uint8_t>(r >> 8));
    }
    return b;
}

}  // namespace devicetest
