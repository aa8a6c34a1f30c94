#pragma once
// Helpers of the workbook tests: a scratch folder, the fixture and template makers, and the
// independent reader (tests/reports/xlsx_dump.py over openpyxl) whose report the tests compare.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace xlsxtest {

// The interpreter the build found with openpyxl; the system one otherwise.
inline std::string Python() {
    // A missing file, or one with an empty first line, falls through to the fixed path and then to
    // a bare name that the shell looks up in PATH.
    std::ifstream in(std::string(TELKORA_BINARY_DIR) + "/templates/python3.txt");
    std::string path;
    if (in && std::getline(in, path) && !path.empty())
        return path;
    if (std::filesystem::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    return "python3";
}

// Makes one shell word. An apostrophe closes the quoted string, adds an escaped apostrophe and
// opens the string again, so it's becomes 'it'\''s'.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs a command line; returns its exit status and fills its standard output.
inline int Run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    // A command the shell cannot find does not end here: popen succeeds and the exit status is
    // 127.
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[65536];
    std::size_t n;
    // Reading to the end lets the child finish writing; closing the pipe earlier could end it with
    // SIGPIPE and change the status.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = std::move(text);
    // A child ended by a signal gives -1, which no real exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Script(const std::string& name) {
    return std::string(TELKORA_SOURCE_DIR) + "/" + name;
}

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "telkora-xlsx-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
        // holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting lets a test compare with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline void MakeFixture(const std::string& kind, const std::string& path) {
    // The kind goes into the command unquoted, so it must be a plain word. A failed ASSERT leaves
    // this function and not its caller.
    ASSERT_EQ(0, Run(Quote(Python()) + " " + Quote(Script("tests/reports/xlsx_fixture.py")) + " " +
                     kind + " " + Quote(path)))
        << kind;
}

inline void MakeTemplates(const std::string& folder) {
    ASSERT_EQ(0, Run(Quote(Python()) + " " + Quote(Script("templates/make_templates.py")) + " " +
                     Quote(folder)));
}

// What openpyxl reads from a workbook.
struct Dump {
    bool ok = false;
    std::string raw;
    // "Sheet!B5" -> {type, value as JSON, number format, bold, fill}
    std::map<std::string, std::vector<std::string>> cells;
    std::map<std::string, std::string> names;    // name -> text
    std::map<std::string, std::string> package;  // fact -> value
    std::map<std::string, std::string> dimensions;
    std::map<std::string, std::string> heights;               // "Sheet row" -> height
    std::map<std::string, std::string> printTitles;           // sheet -> "$3:$4"
    std::map<std::string, double> widths;                     // "Sheet B" -> width
    std::map<std::string, std::string> alignments;            // "Sheet!B5" -> "left wrap"
    // Multisets keep duplicates, so a test can require that a range occurs exactly once.
    std::multiset<std::string> merges, formats, validations;  // "Sheet range"

    // The value of a cell as JSON ("null" when the reader has none).
    std::string Value(const std::string& cell) const {
        auto it = cells.find(cell);
        return it == cells.end() ? "null" : it->second[1];
    }
    std::string Type(const std::string& cell) const {
        auto it = cells.find(cell);
        return it == cells.end() ? "" : it->second[0];
    }
    std::string Format(const std::string& cell) const {
        auto it = cells.find(cell);
        return it == cells.end() ? "" : it->second[2];
    }
    // "left", "right wrap" ...; empty for a cell without an alignment of its own.
    std::string Alignment(const std::string& cell) const {
        auto it = alignments.find(cell);
        return it == alignments.end() ? "" : it->second;
    }
    std::string Style(const std::string& cell) const {
        auto it = cells.find(cell);
        return it == cells.end() ? "" : it->second[2] + "|" + it->second[3] + "|" + it->second[4];
    }
};

inline Dump Read(const std::string& path) {
    Dump dump;
    std::string output;
    const int status = Run(Quote(Python()) + " " + Quote(Script("tests/reports/xlsx_dump.py")) +
                               " " + Quote(path) + " 2>&1",
                           &output);
    dump.raw = output;
    dump.ok = status == 0;
    if (!dump.ok)
        return dump;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        const std::string& kind = fields[0];
        if (kind == "C" && fields.size() >= 7) {
            dump.cells[fields[1]] = {fields[2], fields[3], fields[4], fields[5], fields[6]};
        } else if (kind == "N" && fields.size() >= 3) {
            dump.names[fields[1]] = fields[2];
        } else if (kind == "P" && fields.size() >= 3) {
            dump.package[fields[1]] = fields[2];
        } else if (kind == "D" && fields.size() >= 3) {
            dump.dimensions[fields[1]] = fields[2];
        } else if (kind == "R" && fields.size() >= 4) {
            dump.heights[fields[1] + " " + fields[2]] = fields[3];
        } else if (kind == "T" && fields.size() >= 3) {
            dump.printTitles[fields[1]] = fields[2];
        } else if (kind == "W" && fields.size() >= 4) {
            dump.widths[fields[1] + " " + fields[2]] = std::stod(fields[3]);
        } else if (kind == "A" && fields.size() >= 4) {
            dump.alignments[fields[1]] = fields[2] + (fields[3] == "True" ? " wrap" : "");
        } else if (kind == "M" && fields.size() >= 3) {
            dump.merges.insert(fields[1] + " " + fields[2]);
        } else if (kind == "F" && fields.size() >= 3) {
            dump.formats.insert(fields[1] + " " + fields[2]);
        } else if (kind == "V" && fields.size() >= 3) {
            dump.validations.insert(fields[1] + " " + fields[2]);
        }
    }
    return dump;
}

// Where the parts of a saved workbook point (tests/reports/xlsx_parts.py).
struct Parts {
    bool ok = false;
    std::string raw;
    std::set<std::string> facts;               // every line but the cells
    std::map<std::string, std::string> cells;  // "Sheet!B5" -> "type value"
};

inline Parts ReadParts(const std::string& path) {
    Parts parts;
    parts.ok = Run(Quote(Python()) + " " + Quote(Script("tests/reports/xlsx_parts.py")) + " " +
                       Quote(path) + " 2>&1",
                   &parts.raw) == 0;
    std::istringstream lines(parts.raw);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("CELL\t", 0) != 0) {
            parts.facts.insert(line);
            continue;
        }
        std::istringstream fields(line.substr(5));
        std::string sheet, cell, rest;
        std::getline(fields, sheet, '\t');
        std::getline(fields, cell, '\t');
        std::getline(fields, rest);
        parts.cells[sheet + "!" + cell] = rest;
    }
    return parts;
}

inline std::string Fact(std::initializer_list<std::string> fields) {
    std::string line;
    for (const auto& field : fields)
        line += (line.empty() ? "" : "\t") + field;
    return line;
}

}  // namespace xlsxtest
