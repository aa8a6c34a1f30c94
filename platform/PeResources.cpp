/*
 * Reads resources straight from the bytes of a Windows PE library. Both constructors fill bytes_
 * and run ParseHeaders, which records the sections and the stretch of the file that holds the
 * resource tables. Find then descends from type to name to language, reading the tables through
 * bounds-checked helpers, and maps the address of the data to a place in the file. Damaged
 * structures throw EPeFormatError, while a resource that is simply absent gives an empty optional.
 */
#include "platform/PeResources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

// Built byte by byte, since PE fields are little-endian and may lie at odd addresses; neither the
// host's byte order nor alignment matters.
std::uint16_t Le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Layout of the headers (offsets in bytes).
constexpr std::size_t DosNewHeaderField = 0x3C;
constexpr std::size_t FileHeaderSize = 20;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::uint16_t MagicPe32 = 0x10B;
constexpr std::uint16_t MagicPe32Plus = 0x20B;
constexpr std::uint32_t ResourceDirectoryIndex = 2;
// A directory table: 12 bytes, then the counts of named and numbered entries.
constexpr std::uint32_t DirectoryHeaderSize = 16;
constexpr std::uint32_t DirectoryEntrySize = 8;
constexpr std::uint32_t DataEntrySize = 16;
// In an entry's key this bit marks a name instead of a number, in its target a further table
// instead of data. The other 31 bits are then an offset from the resource root.
constexpr std::uint32_t HighBit = 0x80000000u;

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

[[noreturn]] void Damaged(const std::string& what) {
    throw EPeFormatError(what);
}

}  // namespace

// "#123" means the number 123, the Win32 way of writing an identifier as text. "#", "#12a" and
// "#70000" do not qualify and stay names.
PeResourceId PeResourceId::Name(const std::string& text) {
    if (text.size() > 1 && text[0] == '#') {
        std::uint32_t n = 0;
        bool digits = true;
        for (std::size_t i = 1; i < text.size() && digits; ++i) {
            digits = text[i] >= '0' && text[i] <= '9';
            n = n * 10 + std::uint32_t(text[i] - '0');
            digits = digits && n <= 0xFFFF;
        }
        if (digits)
            return Id(std::uint16_t(n));
    }
    return PeResourceId{false, 0, text};
}

PeResources::PeResources(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Damaged("Не удается открыть файл " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        Damaged("Не удается прочитать файл " + path);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (std::uint64_t(size) > MaxFileSize)
        Damaged("Файл " + path + " слишком велик");
    in.seekg(0, std::ios::beg);
    bytes_.resize(std::size_t(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes_.data()), size))
        Damaged("Не удается прочитать файл " + path);
    ParseHeaders();
}

PeResources::PeResources(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() > MaxFileSize)
        Damaged("Файл слишком велик");
    ParseHeaders();
}

// The checks build on each other: each one proves that the next header lies in the file before it
// is read, and that the subtractions which follow cannot wrap. Their order matters.
void PeResources::ParseHeaders() {
    const std::size_t n = bytes_.size();
    const std::uint8_t* b = bytes_.data();
    if (n < DosNewHeaderField + 4 || b[0] != 'M' || b[1] != 'Z')
        Damaged("Файл не является библиотекой Windows");
    const std::size_t pe = Le32(b + DosNewHeaderField);
    // pe comes from the file and may be any 32-bit number; comparing it with n first keeps n - pe
    // from wrapping.
    if (pe > n || n - pe < 4 + FileHeaderSize || std::memcmp(b + pe, "PE\0\0", 4) != 0)
        Damaged("Файл не является библиотекой Windows");
    const std::uint8_t* fileHeader = b + pe + 4;
    const std::size_t sectionCount = Le16(fileHeader + 2);
    const std::size_t optionalSize = Le16(fileHeader + 16);
    const std::size_t optional = pe + 4 + FileHeaderSize;
    if (n - optional < optionalSize)
        Damaged("Заголовок библиотеки обрезан");
    const std::size_t sectionTable = optional + optionalSize;
    // Counts the whole section headers that fit in the rest of the file.
    if ((n - sectionTable) / SectionHeaderSize < sectionCount)
        Damaged("Таблица секций библиотеки обрезана");

    // The resource entry of the data directories, when the optional header has one.
    std::uint32_t resourceRva = 0;
    std::uint32_t resourceSize = 0;
    if (optionalSize >= 2) {
        const std::uint16_t magic = Le16(b + optional);
        // The count of data directories lies at 92 in PE32 and at 108 in PE32+, with 8-byte
        // entries right after it. The resource entry, index 2, therefore starts at 92 + 4 + 16 =
        // 112 or at 128.
        std::size_t countField = 0;
        if (magic == MagicPe32)
            countField = 92;
        else if (magic == MagicPe32Plus)
            countField = 108;
        else
            Damaged("Неизвестный формат заголовка библиотеки");
        const std::size_t directories = countField + 4;
        const std::size_t entry = directories + ResourceDirectoryIndex * 8;
        // Both the header's size and its own count must cover the entry; otherwise the library
        // counts as having no resources.
        if (optionalSize >= entry + 8 && Le32(b + optional + countField) > ResourceDirectoryIndex) {
            resourceRva = Le32(b + optional + entry);
            resourceSize = Le32(b + optional + entry + 4);
        }
    }

    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::uint8_t* s = b + sectionTable + i * SectionHeaderSize;
        Section section;
        section.VirtualSize = Le32(s + 8);
        section.VirtualAddress = Le32(s + 12);
        // The claimed size is cut to the file: 0x1000 bytes at offset 0x800 of a 0xC00-byte file
        // leave 0x400. A section that starts past the end keeps 0 and matches no address later.
        const std::uint32_t rawSize = Le32(s + 16);
        section.RawOffset = Le32(s + 20);
        // Only the part of the section's data that is really in the file counts.
        section.RawSize =
            section.RawOffset >= n
                ? 0
                : std::uint32_t(std::min<std::size_t>(rawSize, n - section.RawOffset));
        sections_.push_back(section);
    }

    if (resourceRva == 0 || resourceSize == 0)
        return;
    // The tables may lie anywhere in the resource section after the root, so the whole rest of
    // that section's data is the room they are checked against.
    for (const Section& s : sections_) {
        // Wraps to a huge number when the section lies above the address; the comparison on the
        // next line rules that case out.
        const std::uint64_t rel = std::uint64_t(resourceRva) - s.VirtualAddress;
        if (resourceRva >= s.VirtualAddress && rel < s.RawSize) {
            resourceStart_ = s.RawOffset + std::size_t(rel);
            resourceLength_ = s.RawSize - std::size_t(rel);
            return;
        }
    }
    Damaged("Каталог ресурсов библиотеки лежит вне файла");
}

// Turns a virtual address into a file offset, provided the whole range lies in one section's file
// data. With a section at address 0x3000 and file offset 0x800, address 0x3010 maps to 0x810.
std::optional<std::size_t> PeResources::MapRange(std::uint32_t rva, std::uint32_t size) const {
    for (const Section& s : sections_) {
        if (s.RawSize == 0 || rva < s.VirtualAddress)
            continue;
        const std::uint64_t rel = std::uint64_t(rva) - s.VirtualAddress;
        // The sum is 64-bit, so a huge size from the file cannot wrap round and pass.
        if (rel + size <= s.RawSize)
            return s.RawOffset + std::size_t(rel);
    }
    return std::nullopt;
}

std::uint32_t PeResources::Read32(std::uint32_t offset) const {
    // Offsets count from the resource root, not from the start of the file. Testing the offset
    // first keeps the subtraction from wrapping.
    if (offset > resourceLength_ || resourceLength_ - offset < 4)
        Damaged("Таблица ресурсов библиотеки повреждена");
    return Le32(bytes_.data() + resourceStart_ + offset);
}

std::uint16_t PeResources::Read16(std::uint32_t offset) const {
    if (offset > resourceLength_ || resourceLength_ - offset < 2)
        Damaged("Таблица ресурсов библиотеки повреждена");
    return Le16(bytes_.data() + resourceStart_ + offset);
}

bool PeResources::NameMatches(std::uint32_t nameOffset, const std::string& wanted) const {
    const std::uint32_t length = Read16(nameOffset);
    // The length counts 16-bit units. Read16 has already shown that the two length bytes fit, so
    // the subtraction cannot go below zero.
    if ((resourceLength_ - nameOffset - 2) / 2 < length)
        Damaged("Имя ресурса библиотеки повреждено");
    std::string name;
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t unit = Read16(nameOffset + 2 + 2 * i);
        // A surrogate pair becomes one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200
        // = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length) {
            const std::uint32_t low = Read16(nameOffset + 4 + 2 * i);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(name, unit);
    }
    // Both names are compared as UTF-8 bytes. Case is ignored for ASCII letters only, so Cyrillic
    // names must match exactly.
    if (name.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (AsciiUpper(name[i]) != AsciiUpper(wanted[i]))
            return false;
    return true;
}

// Returns the target field as stored, high bit included, so that the caller can check whether it
// leads to a table or to data. Callers pass offsets with that bit removed, which leaves room for
// the additions below.
std::optional<std::uint32_t> PeResources::FindEntry(std::uint32_t offset,
                                                    const PeResourceId* id) const {
    const std::uint32_t named = Read16(offset + 12);
    const std::uint32_t numbered = Read16(offset + 14);
    const std::uint64_t end = std::uint64_t(offset) + DirectoryHeaderSize +
                              std::uint64_t(named + numbered) * DirectoryEntrySize;
    // Once the full table is known to fit, the 32-bit entry offsets in the loop cannot overflow.
    if (end > resourceLength_)
        Damaged("Таблица ресурсов библиотеки повреждена");
    const std::uint32_t first = offset + DirectoryHeaderSize;
    for (std::uint32_t i = 0; i < named + numbered; ++i) {
        const std::uint32_t entry = first + i * DirectoryEntrySize;
        const std::uint32_t key = Read32(entry);
        const std::uint32_t target = Read32(entry + 4);
        if (!id)
            return target;  // any entry will do (the first language)
        const bool isName = key & HighBit;
        if (id->IsId) {
            if (!isName && key == id->Number)
                return target;
        } else if (isName && NameMatches(key & ~HighBit, id->Text)) {
            return target;
        }
    }
    return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> PeResources::Find(const PeResourceId& type,
                                                               const PeResourceId& name) const {
    if (!HasResources())
        return std::nullopt;
    // Three levels, type, name, language; a table that points anywhere else at a level is damaged
    // (a loop back to an upper table included, since the depth is fixed here).
    const auto typeEntry = FindEntry(0, &type);
    if (!typeEntry)
        return std::nullopt;
    if (!(*typeEntry & HighBit))
        Damaged("Таблица ресурсов библиотеки повреждена");
    const auto nameEntry = FindEntry(*typeEntry & ~HighBit, &name);
    if (!nameEntry)
        return std::nullopt;
    if (!(*nameEntry & HighBit))
        Damaged("Таблица ресурсов библиотеки повреждена");
    const auto languageEntry = FindEntry(*nameEntry & ~HighBit, nullptr);
    if (!languageEntry)
        return std::nullopt;
    // At this last level the bit must be clear: the target is a data entry, not another table.
    if (*languageEntry & HighBit)
        Damaged("Таблица ресурсов библиотеки повреждена");
    const std::uint32_t dataEntry = *languageEntry;
    if (dataEntry > resourceLength_ || resourceLength_ - dataEntry < DataEntrySize)
        Damaged("Таблица ресурсов библиотеки повреждена");
    // Unlike the table offsets, this is a virtual address of the image, so it goes through
    // MapRange and may lie in another section.
    const std::uint32_t rva = Read32(dataEntry);
    const std::uint32_t size = Read32(dataEntry + 4);
    const auto at = MapRange(rva, size);
    if (!at)
        Damaged("Данные ресурса библиотеки лежат вне файла");
    // The span points into bytes_ and owns nothing; it must not outlive this object's buffer.
    return std::span<const std::uint8_t>(bytes_.data() + *at, size);
}

}  // namespace platform
