// Feeds arbitrary texts to the number parsers and the code-page codec: every text either parses or
// is refused with the conversion error, a parsed float prints again, and code page 1251 survives a
// round trip through UTF-8.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Cp1251.h"
#include "platform/NumberText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    platform::SetDecimalSeparator((data[0] & 1) ? ',' : '.');
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    int integer = 0;
    const bool isInteger = platform::TryStrToInt(text, integer);
    try {
        const int thrown = platform::StrToInt(text);
        if (!isInteger || thrown != integer) {
            std::abort();
        }
    } catch (const platform::EConvertError&) {
        if (isInteger) {
            std::abort();
        }
    }

    long double value = 0;
    if (platform::TryStrToFloat(text, value) && std::isfinite(value)) {
        (void)platform::FloatToStr(value);
        (void)platform::FormatFloat("0000.0000", value);
        (void)platform::FormatFloat("0.000", value);
    }
    (void)platform::FormatFloat(text, 1234.5625L);

    const std::string utf8 = platform::Cp1251ToUtf8(text);
    if (platform::Utf8ToCp1251(utf8) != text) {
        std::abort();
    }
    (void)platform::Utf8ToCp1251(text);
    return 0;
}
