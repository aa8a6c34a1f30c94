#pragma once
// Code page 1251, the encoding of every text file the program reads or writes and of every text
// that comes from a device. Inside the program texts are UTF-8.

#include <string>
#include <string_view>

namespace platform {

// Every one of the 256 bytes maps to a character (0x98, unassigned in the code page, maps to
// U+0098 and back).
std::string Cp1251ToUtf8(std::string_view cp1251);

// Characters without a code-page byte become '?'; malformed UTF-8 bytes become '?' too.
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace platform
