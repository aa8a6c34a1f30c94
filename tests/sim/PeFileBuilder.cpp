/*
 * Builds a small PE library image whose one section holds a resource tree, and writes it to
 * temporary files. Add collects the resources; Build groups them by type, name and language, fixes
 * the offset of each part, and then fills in the bytes from those offsets. The headers go in front
 * of the section last, when its sizes are known. Offsets inside the tree count from the start of
 * the section, while the data entries hold image addresses. The destructor removes the written
 * files, so the builder must outlive their use.
 */
#include "PeFileBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sim {

namespace {

// Stores the low 16 bits, low byte first. Put16 and Put32 do not grow the buffer, so it must
// already reach past the field.
void Put16(PeFileBuilder::Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void Put32(PeFileBuilder::Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// Changes the ASCII letters and leaves other bytes alone, whatever the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Rounds up to a multiple of a: 0x201 with 0x200 gives 0x400, and 0x200 stays as it is.
std::size_t Align(std::size_t v, std::size_t a) {
    return (v + a - 1) / a * a;
}

// Holds indexes into resources_, so the tree does not copy the data.
struct NameNode {
    PeFileBuilder::Key name;
    std::vector<std::size_t> resources;  // one per language
};
struct TypeNode {
    PeFileBuilder::Key type;
    std::vector<NameNode> names;
};

}  // namespace

PeFileBuilder::PeFileBuilder() = default;

PeFileBuilder::~PeFileBuilder() {
    for (const auto& path : written_)
        std::remove(path.c_str());
}

PeFileBuilder& PeFileBuilder::Add(Key type, Key name, Bytes data, std::uint16_t language) {
    // Textual keys are stored in upper case, so icon and ICON meet in one node in Build; numbers
    // stay as they are.
    if (auto* s = std::get_if<std::string>(&type))
        *s = Upper(*s);
    if (auto* s = std::get_if<std::string>(&name))
        *s = Upper(*s);
    resources_.push_back({std::move(type), std::move(name), language, std::move(data)});
    return *this;
}

PeFileBuilder& PeFileBuilder::Add(Key type, Key name, const std::string& text,
                                  std::uint16_t language) {
    // The bytes of the text go in without a terminating zero.
    return Add(std::move(type), std::move(name), Bytes(text.begin(), text.end()), language);
}

PeFileBuilder& PeFileBuilder::Pe32Plus(bool on) {
    pe32Plus_ = on;
    return *this;
}

PeFileBuilder::Bytes PeFileBuilder::Build() const {
    // The tree, named entries before numbered ones at every level as the format asks.
    std::vector<TypeNode> types;
    for (std::size_t i = 0; i < resources_.size(); ++i) {
        const Resource& r = resources_[i];
        TypeNode* t = nullptr;
        for (auto& x : types)
            if (x.type == r.type)
                t = &x;
        if (!t) {
            types.push_back({r.type, {}});
            // push_back may move the vector, so the pointer is taken afresh from the new last
            // element.
            t = &types.back();
        }
        NameNode* n = nullptr;
        for (auto& x : t->names)
            if (x.name == r.name)
                n = &x;
        if (!n) {
            t->names.push_back({r.name, {}});
            n = &t->names.back();
        }
        // Resources that share type and name get one language entry apiece, in the order they were
        // added; equal languages are not merged.
        n->resources.push_back(i);
    }
    auto namedFirst = [](const auto& a, const auto& b) {
        return std::holds_alternative<std::string>(a) && !std::holds_alternative<std::string>(b);
    };
    // The comparison sees nothing but named or numbered, so the stable sort keeps the order of
    // adding within both groups.
    std::stable_sort(types.begin(), types.end(), [&](const TypeNode& a, const TypeNode& b) {
        return namedFirst(a.type, b.type);
    });
    for (auto& t : types)
        std::stable_sort(t.names.begin(), t.names.end(), [&](const NameNode& a, const NameNode& b) {
            return namedFirst(a.name, b.name);
        });

    // Offsets within the section: root, type tables, language tables, data entries, strings,
    // data.
    auto tableSize = [](std::size_t entries) { return 16 + 8 * entries; };
    // A table is a 16-byte header and 8 bytes per entry: with two types the root takes 32 bytes
    // and the first type table starts at 32.
    std::size_t at = tableSize(types.size());
    std::vector<std::size_t> typeTable(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        typeTable[i] = at;
        at += tableSize(types[i].names.size());
    }
    std::vector<std::vector<std::size_t>> languageTable(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        for (const auto& n : types[i].names) {
            languageTable[i].push_back(at);
            at += tableSize(n.resources.size());
        }
    std::vector<std::size_t> dataEntry(resources_.size());
    for (std::size_t i = 0; i < resources_.size(); ++i) {
        // Data entries are 16 bytes long and follow the order of resources_, not of the tree, so
        // one index serves both dataEntry and dataAt.
        dataEntry[i] = at;
        at += 16;
    }
    std::vector<std::pair<std::string, std::size_t>> strings;
    // Gives a string's offset, reserving room at its first use: a 2-byte length and 2 bytes per
    // character, so ICON takes 10 bytes. Equal strings share one place.
    auto stringAt = [&](const Key& key) -> std::size_t {
        const std::string& s = std::get<std::string>(key);
        for (const auto& [text, offset] : strings)
            if (text == s)
                return offset;
        strings.push_back({s, at});
        at += 2 + 2 * s.size();
        return strings.back().second;
    };
    // All strings are reserved here, before the data is placed. The later calls through keyWord
    // then merely look offsets up; a new string at that point would move the end of a layout
    // already fixed.
    for (const auto& t : types) {
        if (std::holds_alternative<std::string>(t.type))
            stringAt(t.type);
        for (const auto& n : t.names)
            if (std::holds_alternative<std::string>(n.name))
                stringAt(n.name);
    }
    std::vector<std::size_t> dataAt(resources_.size());
    for (std::size_t i = 0; i < resources_.size(); ++i) {
        // Data starts on a multiple of 8: after an end at 50 the next block begins at 56.
        at = Align(at, 8);
        dataAt[i] = at;
        at += resources_[i].data.size();
    }
    const std::size_t sectionSize = Align(std::max<std::size_t>(at, 1), 0x200);

    Bytes s(sectionSize, 0);
    // Fills in the two entry counts; the other header fields stay zero from the allocation.
    auto writeTable = [&](std::size_t offset, std::size_t named, std::size_t numbered) {
        Put16(s, offset + 12, std::uint32_t(named));
        Put16(s, offset + 14, std::uint32_t(numbered));
    };
    // A number stands as it is; for a string the high bit marks the rest as the offset of its
    // text.
    auto keyWord = [&](const Key& key) -> std::uint32_t {
        if (auto* id = std::get_if<std::uint16_t>(&key))
            return *id;
        return 0x80000000u | std::uint32_t(stringAt(key));
    };
    auto countNamed = [](const auto& list, auto key) {
        std::size_t n = 0;
        for (const auto& x : list)
            n += std::holds_alternative<std::string>(key(x));
        return n;
    };
    const std::size_t namedTypes = countNamed(types, [](const TypeNode& t) { return t.type; });
    writeTable(0, namedTypes, types.size() - namedTypes);
    for (std::size_t i = 0; i < types.size(); ++i) {
        Put32(s, 16 + 8 * i, keyWord(types[i].type));
        // Here the high bit says that the offset leads to another table. The language entries
        // further down leave it clear, because they lead to a data entry.
        Put32(s, 16 + 8 * i + 4, 0x80000000u | std::uint32_t(typeTable[i]));
        const auto& names = types[i].names;
        const std::size_t namedNames = countNamed(names, [](const NameNode& n) { return n.name; });
        writeTable(typeTable[i], namedNames, names.size() - namedNames);
        for (std::size_t j = 0; j < names.size(); ++j) {
            const std::size_t e = typeTable[i] + 16 + 8 * j;
            Put32(s, e, keyWord(names[j].name));
            Put32(s, e + 4, 0x80000000u | std::uint32_t(languageTable[i][j]));
            const std::size_t lt = languageTable[i][j];
            // Languages are numbers, so the count of named entries is 0.
            writeTable(lt, 0, names[j].resources.size());
            for (std::size_t k = 0; k < names[j].resources.size(); ++k) {
                const std::size_t r = names[j].resources[k];
                Put32(s, lt + 16 + 8 * k, resources_[r].language);
                Put32(s, lt + 16 + 8 * k + 4, std::uint32_t(dataEntry[r]));
            }
        }
    }
    for (std::size_t i = 0; i < resources_.size(); ++i) {
        // The loader wants an address within the image here, so the section's own address is added
        // to the offset.
        Put32(s, dataEntry[i], std::uint32_t(SectionRva + dataAt[i]));
        Put32(s, dataEntry[i] + 4, std::uint32_t(resources_[i].data.size()));
        std::copy(resources_[i].data.begin(), resources_[i].data.end(), s.begin() + dataAt[i]);
    }
    for (const auto& [text, offset] : strings) {
        // The length counts characters, not bytes, and no terminator follows.
        Put16(s, offset, std::uint32_t(text.size()));
        // One byte becomes one 16-bit unit; the unsigned cast keeps a byte above 0x7F from being
        // sign-extended.
        for (std::size_t i = 0; i < text.size(); ++i)
            Put16(s, offset + 2 + 2 * i, std::uint8_t(text[i]));
    }

    // Headers: DOS stub header, signature, file header, optional header with 16 directories,
    // one section header.
    const std::size_t optionalSize = pe32Plus_ ? 240 : 224;
    // The headers fill exactly the space before the section, padded with zeros, so the section can
    // simply be appended at the end.
    Bytes f(SectionFileOffset, 0);
    f[0] = 'M';
    f[1] = 'Z';
    const std::size_t pe = 0x40;
    // The field at 0x3C tells a reader where the PE signature is.
    Put32(f, 0x3C, pe);
    f[pe] = 'P';
    f[pe + 1] = 'E';
    const std::size_t fh = pe + 4;
    Put16(f, fh, pe32Plus_ ? 0x8664 : 0x014C);  // machine
    Put16(f, fh + 2, 1);                        // sections
    Put16(f, fh + 16, std::uint32_t(optionalSize));
    Put16(f, fh + 18, 0x2102);  // executable, 32-bit, library
    const std::size_t oh = fh + 20;
    Put16(f, oh, pe32Plus_ ? 0x20B : 0x10B);
    // Where the number of directories stands; it is later in PE32+ because some fields before it
    // are 8 bytes wide. With the 4-byte count and 16 directories of 8 bytes this gives the sizes
    // above: 92 + 4 + 128 = 224 and 108 + 4 + 128 = 240.
    const std::size_t countField = pe32Plus_ ? 108 : 92;
    Put32(f, oh + 32, 0x1000);  // section alignment
    Put32(f, oh + 36, 0x200);   // file alignment
    Put32(f, oh + countField, 16);
    // The resource directory is the third one, so the count and two 8-byte directories are
    // skipped: 92 + 4 + 16 = 112 in PE32.
    const std::size_t resourceDirectory = oh + countField + 4 + 2 * 8;
    Put32(f, resourceDirectory, SectionRva);
    // The directory and the virtual size take the used length, while the raw size below is the one
    // padded to the file alignment.
    Put32(f, resourceDirectory + 4, std::uint32_t(at));
    const std::size_t sh = oh + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    std::copy(name, name + 8, f.begin() + sh);
    Put32(f, sh + 8, std::uint32_t(at));  // virtual size
    Put32(f, sh + 12, SectionRva);
    Put32(f, sh + 16, std::uint32_t(sectionSize));
    Put32(f, sh + 20, SectionFileOffset);
    Put32(f, sh + 36, 0x40000040u);  // initialised data, readable
    f.insert(f.end(), s.begin(), s.end());
    return f;
}

std::string PeFileBuilder::Write() {
    return WriteBytes(Build());
}

std::string PeFileBuilder::WriteBytes(const Bytes& bytes) {
    // A writable array, because mkstemp replaces the X characters with the name it chose.
    char pattern[] = "/tmp/pefile_XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file");
    std::size_t done = 0;
    // Goes on after a partial write until all bytes are out.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write a temporary file");
        }
        done += std::size_t(n);
    }
    ::close(fd);
    written_.push_back(pattern);
    return pattern;
}

}  // namespace sim
