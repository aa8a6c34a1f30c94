#pragma once
// One value waiting to be written to a named range of a report workbook.

#include <cstdint>
#include <string>

struct ACellWrite {
    enum : std::uint8_t { KindText = 0, KindInt = 1, KindFloat = 2 };

    std::uint8_t Kind = KindText;
    // Kept whole: product and status texts are longer than any fixed field would hold.
    std::string RangeName;
    std::string Text;           // kind 0
    std::int32_t IntValue = 0;  // kind 1
    double FloatValue = 0.0;    // kind 2
    bool Single = false;        // kind 2: a float, written as the shortest text of that float
};
