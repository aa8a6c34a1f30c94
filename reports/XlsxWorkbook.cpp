#include "reports/XlsxWorkbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/NumberText.h"
#include "reports/XlsxFormula.h"

namespace {

constexpr const char* kSheetMainType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char* kTemplateMainType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
constexpr const char* kRowsMarker = "TELKORA-SHEET-ROWS";
constexpr unsigned kParseFlags =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------------
// XML text output

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                } else {
                    out += ch;
                }
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                break;
            default:
                out += ch;
        }
    }
}

// A cell text as the spreadsheet stores it: valid UTF-8 (a stray byte becomes U+FFFD), the
// characters XML cannot carry as "_xHHHH_", and a literal "_xHHHH_" protected by "_x005F_", so
// that whatever a device sends reads back as it was sent.
std::string CellTextXml(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    auto escapedControl = [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (escapedControl(static_cast<char>(c))) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "_x%04X_", c);
                clean += buffer;
            } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' &&
                       isHex(text[i + 2]) && isHex(text[i + 3]) && isHex(text[i + 4]) &&
                       isHex(text[i + 5]) &&
                       // A control character's escape begins with "_", which would close the
                       // sequence as surely as one in the text.
                       (text[i + 6] == '_' || escapedControl(text[i + 6]))) {
                clean += "_x005F_";
            } else {
                clean += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid) {
            if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
                code == 0xFFFF) {
                valid = false;
            }
        }
        if (valid) {
            clean.append(text.substr(i, length));
            i += length;
        } else {
            clean += "\xEF\xBF\xBD";
            ++i;
        }
    }
    std::string out;
    out.reserve(clean.size() + 16);
    AppendEscaped(out, clean, false);
    return out;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

// A part as the spreadsheet programs write their own: the standard declaration, then the
// document without whatever declaration it was read with.
std::string Serialize(const pugi::xml_document& doc) {
    StringWriter writer;
    writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    for (auto node : doc.children()) {
        if (node.type() == pugi::node_declaration)
            continue;
        node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    }
    return std::move(writer.out);
}

std::string SerializeNode(const pugi::xml_node& node) {
    StringWriter writer;
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.out);
}

// ---------------------------------------------------------------------------------------------
// Package paths

std::string DirectoryOf(const std::string& part) {
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part; "/x" is absolute.
std::string ResolveTarget(const std::string& baseDirectory, const std::string& target) {
    std::string path =
        !target.empty() && target[0] == '/' ? target.substr(1) : baseDirectory + target;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& segment : segments) {
        if (!result.empty())
            result += '/';
        result += segment;
    }
    return result;
}

std::string RelsPartOf(const std::string& part) {
    return DirectoryOf(part) + "_rels/" + part.substr(DirectoryOf(part).size()) + ".rels";
}

// The value of an attribute in any namespace prefix ("r:id", "x:id"...).
const char* PrefixedAttribute(const pugi::xml_node& node, const char* localName) {
    const std::size_t length = std::strlen(localName);
    for (auto attribute : node.attributes()) {
        const char* name = attribute.name();
        const char* colon = std::strchr(name, ':');
        if (colon != nullptr && std::strlen(colon + 1) == length &&
            std::strcmp(colon + 1, localName) == 0) {
            return attribute.value();
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sheet model

enum CellType : std::uint8_t {
    TypeNumber,      // <v> holds a number (or nothing)
    TypeShared,      // t="s", <v> holds a shared-string index
    TypeBool,        // t="b"
    TypeError,       // t="e"
    TypeFormulaStr,  // t="str"
    TypeInlineRaw,   // t="inlineStr" from the template: value holds the <is> element as it stood
    TypeInlineText,  // a text written by us: value holds the text, already escaped for XML
};

// What few cells carry: a formula and attributes this model does not interpret.
struct CellExtra {
    bool hasFormula = false;
    std::string formula;       // the formula text (for a copy or a shift)
    std::string formulaAttrs;  // further attributes of <f>, already serialized
    std::string arrayRef;      // t="array": the array's area
    std::string otherAttrs;    // further attributes of <c>, already serialized
    bool shared = false;       // a member of a shared formula, until expanded on loading
    bool sharedMaster = false;
    std::string sharedIndex;
};

struct Cell {
    int column = 0;
    int style = -1;  // -1: no style attribute
    CellType type = TypeNumber;
    std::string value;
    std::unique_ptr<CellExtra> extra;

    Cell() = default;
    Cell(const Cell& other)
        : column(other.column),
          style(other.style),
          type(other.type),
          value(other.value),
          extra(other.extra ? std::make_unique<CellExtra>(*other.extra) : nullptr) {}
    Cell& operator=(const Cell& other) {
        if (this != &other) {
            column = other.column;
            style = other.style;
            type = other.type;
            value = other.value;
            extra = other.extra ? std::make_unique<CellExtra>(*other.extra) : nullptr;
        }
        return *this;
    }
    Cell(Cell&&) = default;
    Cell& operator=(Cell&&) = default;

    bool HasFormula() const { return extra && extra->hasFormula; }
};

struct Row {
    int number = 0;
    std::string attrs;  // the row's other attributes, serialized (" ht=\"15\" customHeight=\"1\"")
    int style = -1;     // the row's style when it has customFormat
    std::vector<Cell> cells;  // sorted by column
};

struct ColumnStyle {
    int min, max, style;
};

struct Sheet {
    std::string name;
    std::string part;
    pugi::xml_document doc;  // the worksheet without its rows
    // Sorted by row number. A deque, because rows are inserted near the top (below the template
    // row) and a deque moves only the rows on the shorter side.
    std::deque<Row> rows;
    std::vector<ColumnStyle> columnStyles;
    std::size_t formulaCells = 0;
};

Row* FindRow(Sheet& sheet, int number) {
    auto it = std::lower_bound(sheet.rows.begin(), sheet.rows.end(), number,
                               [](const Row& row, int n) { return row.number < n; });
    return it != sheet.rows.end() && it->number == number ? &*it : nullptr;
}

std::string CellAddress(int column, int row) {
    return xlsxformula::ColumnName(column) + std::to_string(row);
}

bool ParsePositiveInt(const char* text, int& value) {
    if (text == nullptr || *text == '\0')
        return false;
    const char* end = text + std::strlen(text);
    auto [ptr, error] = std::from_chars(text, end, value);
    return error == std::errc() && ptr == end && value >= 0;
}

// A plain decimal number in the current locale: optional sign, digits, at most one decimal
// separator, nothing else, at least one digit. That is what a General cell takes as a number.
std::optional<double> PlainNumber(const std::string& text) {
    const char separator = platform::DecimalSeparator();
    std::size_t i = 0;
    std::string normal;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            normal += '-';
        ++i;
    }
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            normal += c;
        } else if (c == separator && !point) {
            point = true;
            normal += '.';
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    if (normal.back() == '.')
        normal.pop_back();
    if (normal.front() == '.' || (normal.size() > 1 && normal[0] == '-' && normal[1] == '.')) {
        normal.insert(normal[0] == '-' ? 1 : 0, "0");
    }
    double value = 0;
    auto [ptr, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (error != std::errc() || ptr != normal.data() + normal.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string NumberText(double value) {
    if (value == 0)
        return "0";  // also for -0
    char buffer[64];
    auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        throw XlsxError("number");
    return std::string(buffer, ptr);
}

ShowWorkbookHook& ShowHook() {
    static ShowWorkbookHook hook;
    return hook;
}
std::mutex& ShowHookMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// =============================================================================================

struct XlsxWorkbook::Impl {
    std::string source;
    std::string saved;
    std::vector<std::string> order;  // part names in package order
    std::map<std::string, std::string> parts;
    std::string workbookPart;
    pugi::xml_document contentTypes, workbook, workbookRels;
    std::vector<std::unique_ptr<Sheet>> sheets;  // worksheets, in workbook order
    std::vector<std::string> allSheetNames;      // every sheet (also chart sheets), folded
    int active = 0;
    // Cell styles whose number format is text ("@"): a text written there stays a text.
    std::vector<bool> textStyles;

    // Defined names as parsed: a report writes hundreds of thousands of cells by name, and a
    // row insertion rewrites only the names it moves.
    struct Area {
        int sheet, top, left, bottom, right;
    };
    struct Name {
        pugi::xml_node node;
        bool single = false;      // one sheet-qualified area
        std::string sheetFolded;  // its sheet, when single
        int bottom = 0;
        std::optional<Area> area;  // the area on a worksheet, when single
    };
    std::vector<Name> definedNames;
    std::unordered_map<std::string, std::size_t> nameIndex;  // folded -> workbook-level name

    void Load(const std::string& path);
    void ReadZip(const std::string& bytes);
    void ParseSheet(Sheet& sheet, const std::string& xml);
    void ReadStyles(const std::string& part);
    bool IsTextStyle(int style) const {
        return style >= 0 && static_cast<std::size_t>(style) < textStyles.size() &&
               textStyles[static_cast<std::size_t>(style)];
    }
    void ExpandSharedFormulas(Sheet& sheet);
    int SheetIndex(const std::string& name) const;  // worksheet index or -1
    void BuildNames();
    void ParseName(Name& name);
    Cell& CellAt(int sheet, int row, int column);
    Cell* ExistingCell(int sheet, int row, int column);
    void InsertRowCopies(int row, int count);
    std::string SheetXml(Sheet& sheet);
    std::string WorkbookXml();
    std::string ContentTypesXml();
    std::string WorkbookRelsXml();
    void WriteZip(const std::string& path);
};

// ---------------------------------------------------------------------------------------------
// Opening

void XlsxWorkbook::Impl::ReadZip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr)
        throw XlsxError("cannot read the package");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        zip_error_fini(&error);
        throw XlsxError("not a zip archive");
    }
    struct Closer {
        zip_t* archive;
        ~Closer() { zip_discard(archive); }
    } closer{archive};
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0 || count > 10000)
        throw XlsxError("not a spreadsheet package");
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            throw XlsxError("damaged package");
        }
        std::string name = stat.name;
        if (name.empty() || name.back() == '/')
            continue;
        total += stat.size;
        if (stat.size > MaxUnpackedSize || total > MaxUnpackedSize) {
            throw XlsxError("package too large");
        }
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        if (file == nullptr)
            throw XlsxError("damaged package");
        std::string data(static_cast<std::size_t>(stat.size), '\0');
        zip_int64_t got = 0;
        while (static_cast<std::uint64_t>(got) < stat.size) {
            const zip_int64_t n = zip_fread(file, data.data() + got, stat.size - got);
            if (n <= 0)
                break;
            got += n;
        }
        char probe;
        const bool longer = zip_fread(file, &probe, 1) > 0;
        zip_fclose(file);
        if (static_cast<std::uint64_t>(got) != stat.size || longer) {
            throw XlsxError("damaged package");
        }
        if (parts.count(name) != 0)
            throw XlsxError("damaged package");
        order.push_back(name);
        parts.emplace(std::move(name), std::move(data));
    }
}

void XlsxWorkbook::Impl::Load(const std::string& path) {
    source = path;
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        throw XlsxError("no such file");
    if (!S_ISREG(info.st_mode))
        throw XlsxError("not a file");
    if (static_cast<std::uint64_t>(info.st_size) > MaxPackageSize) {
        throw XlsxError("file too large");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw XlsxError("cannot read the file");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw XlsxError("cannot read the file");
    }
    ReadZip(bytes);

    auto partXml = [&](const std::string& name, pugi::xml_document& doc) {
        auto it = parts.find(name);
        if (it == parts.end())
            throw XlsxError("not a spreadsheet package: " + name);
        if (!doc.load_buffer(it->second.data(), it->second.size(), kParseFlags)) {
            throw XlsxError("damaged part " + name);
        }
    };

    partXml("[Content_Types].xml", contentTypes);
    pugi::xml_document rootRels;
    partXml("_rels/.rels", rootRels);
    for (auto rel : rootRels.child("Relationships").children("Relationship")) {
        if (EndsWith(rel.attribute("Type").value(), "/officeDocument")) {
            workbookPart = ResolveTarget("", rel.attribute("Target").value());
            break;
        }
    }
    if (workbookPart.empty())
        throw XlsxError("not a spreadsheet package");
    std::string mainType;
    for (auto override : contentTypes.child("Types").children("Override")) {
        if (ResolveTarget("", override.attribute("PartName").value()) == workbookPart) {
            mainType = override.attribute("ContentType").value();
        }
    }
    if (mainType != kSheetMainType && mainType != kTemplateMainType) {
        throw XlsxError("not a spreadsheet workbook");
    }
    partXml(workbookPart, workbook);
    partXml(RelsPartOf(workbookPart), workbookRels);
    if (!workbook.child("workbook").child("sheets"))
        throw XlsxError("no sheets");

    std::map<std::string, std::pair<std::string, std::string>> rels;  // id -> type, part
    const std::string base = DirectoryOf(workbookPart);
    for (auto rel : workbookRels.child("Relationships").children("Relationship")) {
        if (std::string(rel.attribute("TargetMode").value()) == "External")
            continue;
        rels[rel.attribute("Id").value()] = {rel.attribute("Type").value(),
                                             ResolveTarget(base, rel.attribute("Target").value())};
    }
    for (const auto& [id, rel] : rels) {
        if (EndsWith(rel.first, "/styles"))
            ReadStyles(rel.second);
    }
    for (auto node : workbook.child("workbook").child("sheets").children("sheet")) {
        const std::string name = node.attribute("name").value();
        allSheetNames.push_back(xlsxformula::Fold(name));
        const char* id = PrefixedAttribute(node, "id");
        if (id == nullptr || rels.count(id) == 0)
            throw XlsxError("damaged sheet list");
        const auto& [type, part] = rels[id];
        if (!EndsWith(type, "/worksheet"))
            continue;
        auto it = parts.find(part);
        if (it == parts.end())
            throw XlsxError("missing sheet " + part);
        auto sheet = std::make_unique<Sheet>();
        sheet->name = name;
        sheet->part = part;
        ParseSheet(*sheet, it->second);
        sheets.push_back(std::move(sheet));
    }
    if (sheets.empty())
        throw XlsxError("no worksheets");
    for (auto& sheet : sheets)
        ExpandSharedFormulas(*sheet);
    BuildNames();
    auto view = workbook.child("workbook").child("bookViews").child("workbookView");
    const int tab = view.attribute("activeTab").as_int(0);
    active = tab >= 0 && tab < static_cast<int>(sheets.size()) ? tab : 0;
}

void XlsxWorkbook::Impl::ReadStyles(const std::string& part) {
    auto it = parts.find(part);
    if (it == parts.end())
        return;
    pugi::xml_document doc;
    if (!doc.load_buffer(it->second.data(), it->second.size(), kParseFlags)) {
        throw XlsxError("damaged styles");
    }
    auto root = doc.child("styleSheet");
    std::vector<int> textFormats{49};
    for (auto format : root.child("numFmts").children("numFmt")) {
        if (std::string(format.attribute("formatCode").value()) == "@") {
            textFormats.push_back(format.attribute("numFmtId").as_int(-1));
        }
    }
    for (auto xf : root.child("cellXfs").children("xf")) {
        const int id = xf.attribute("numFmtId").as_int(0);
        textStyles.push_back(std::find(textFormats.begin(), textFormats.end(), id) !=
                             textFormats.end());
    }
}

void XlsxWorkbook::Impl::ParseSheet(Sheet& sheet, const std::string& xml) {
    if (!sheet.doc.load_buffer(xml.data(), xml.size(), kParseFlags)) {
        throw XlsxError("damaged sheet " + sheet.part);
    }
    auto root = sheet.doc.child("worksheet");
    auto data = root.child("sheetData");
    if (!root || !data)
        throw XlsxError("damaged sheet " + sheet.part);

    for (auto col : root.child("cols").children("col")) {
        if (col.attribute("style")) {
            sheet.columnStyles.push_back({col.attribute("min").as_int(),
                                          col.attribute("max").as_int(),
                                          col.attribute("style").as_int()});
        }
    }

    int lastRow = 0;
    for (auto rowNode : data.children("row")) {
        Row row;
        int number = 0;
        if (!ParsePositiveInt(rowNode.attribute("r").value(), number))
            number = lastRow + 1;
        if (number <= lastRow || number > xlsxformula::MaxRow)
            throw XlsxError("damaged rows");
        lastRow = number;
        row.number = number;
        bool customFormat = false;
        for (auto attribute : rowNode.attributes()) {
            const std::string name = attribute.name();
            if (name == "r")
                continue;
            if (name == "customFormat")
                customFormat = attribute.as_bool();
            if (name == "s")
                row.style = attribute.as_int(-1);
            row.attrs += ' ';
            row.attrs += name;
            row.attrs += "=\"";
            AppendEscaped(row.attrs, attribute.value(), true);
            row.attrs += '"';
        }
        if (!customFormat)
            row.style = -1;
        int lastColumn = 0;
        for (auto cellNode : rowNode.children("c")) {
            Cell cell;
            int column = 0, cellRow = 0;
            const char* ref = cellNode.attribute("r").value();
            if (*ref != '\0') {
                if (!xlsxformula::ParseCellAddress(ref, column, cellRow) || cellRow != number) {
                    throw XlsxError("damaged cell address");
                }
            } else {
                column = lastColumn + 1;
            }
            if (column <= lastColumn || column > xlsxformula::MaxColumn) {
                throw XlsxError("damaged cells");
            }
            lastColumn = column;
            cell.column = column;
            std::string otherAttrs;
            std::string type;
            for (auto attribute : cellNode.attributes()) {
                const std::string name = attribute.name();
                if (name == "r")
                    continue;
                if (name == "s") {
                    cell.style = attribute.as_int(-1);
                } else if (name == "t") {
                    type = attribute.value();
                } else {
                    otherAttrs += ' ' + name + "=\"";
                    AppendEscaped(otherAttrs, attribute.value(), true);
                    otherAttrs += '"';
                }
            }
            if (type == "s") {
                cell.type = TypeShared;
            } else if (type == "b") {
                cell.type = TypeBool;
            } else if (type == "e") {
                cell.type = TypeError;
            } else if (type == "str") {
                cell.type = TypeFormulaStr;
            } else if (type == "inlineStr") {
                cell.type = TypeInlineRaw;
            } else {
                cell.type = TypeNumber;
            }
            if (cell.type == TypeInlineRaw) {
                cell.value = SerializeNode(cellNode.child("is"));
            } else {
                cell.value = cellNode.child_value("v");
            }
            auto f = cellNode.child("f");
            if (f || !otherAttrs.empty()) {
                cell.extra = std::make_unique<CellExtra>();
                cell.extra->otherAttrs = std::move(otherAttrs);
            }
            if (f) {
                auto& extra = *cell.extra;
                extra.hasFormula = true;
                extra.formula = f.child_value();
                const std::string formulaType = f.attribute("t").value();
                extra.shared = formulaType == "shared";
                for (auto attribute : f.attributes()) {
                    const std::string name = attribute.name();
                    if (name == "ref" && formulaType == "array") {
                        extra.arrayRef = attribute.value();
                        continue;
                    }
                    if (extra.shared && (name == "t" || name == "si" || name == "ref")) {
                        if (name == "si")
                            extra.sharedIndex = attribute.value();
                        if (name == "ref")
                            extra.sharedMaster = true;
                        continue;
                    }
                    extra.formulaAttrs += ' ' + name + "=\"";
                    AppendEscaped(extra.formulaAttrs, attribute.value(), true);
                    extra.formulaAttrs += '"';
                }
                ++sheet.formulaCells;
            }
            row.cells.push_back(std::move(cell));
        }
        sheet.rows.push_back(std::move(row));
    }
    while (data.first_child())
        data.remove_child(data.first_child());
    data.append_child(pugi::node_comment).set_value(kRowsMarker);
}

// Shared formulas are written out cell by cell, so that every cell carries its own formula and
// rows can be copied and moved one by one.
void XlsxWorkbook::Impl::ExpandSharedFormulas(Sheet& sheet) {
    if (sheet.formulaCells == 0)
        return;
    struct Master {
        int row, column;
        std::string formula;
    };
    std::map<std::string, Master> masters;
    for (auto& row : sheet.rows) {
        for (auto& cell : row.cells) {
            if (cell.HasFormula() && cell.extra->shared && cell.extra->sharedMaster) {
                masters[cell.extra->sharedIndex] =
                    Master{row.number, cell.column, cell.extra->formula};
            }
        }
    }
    for (auto& row : sheet.rows) {
        for (auto& cell : row.cells) {
            if (!cell.HasFormula() || !cell.extra->shared)
                continue;
            auto it = masters.find(cell.extra->sharedIndex);
            if (it == masters.end())
                throw XlsxError("damaged shared formula");
            cell.extra->formula = xlsxformula::Translate(
                it->second.formula, row.number - it->second.row, cell.column - it->second.column);
            cell.extra->shared = false;
            cell.extra->sharedMaster = false;
            cell.extra->sharedIndex.clear();
        }
    }
}

int XlsxWorkbook::Impl::SheetIndex(const std::string& name) const {
    const std::string folded = xlsxformula::Fold(name);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (xlsxformula::Fold(sheets[i]->name) == folded)
            return static_cast<int>(i);
    }
    return -1;
}

void XlsxWorkbook::Impl::ParseName(Name& name) {
    xlsxformula::Area parsed;
    name.single = xlsxformula::ParseSingleArea(name.node.child_value(), parsed);
    name.area.reset();
    if (!name.single)
        return;
    name.sheetFolded = xlsxformula::Fold(parsed.sheet);
    name.bottom = parsed.bottom;
    const int sheet = SheetIndex(parsed.sheet);
    if (sheet >= 0)
        name.area = Area{sheet, parsed.top, parsed.left, parsed.bottom, parsed.right};
}

void XlsxWorkbook::Impl::BuildNames() {
    definedNames.clear();
    nameIndex.clear();
    for (auto node : workbook.child("workbook").child("definedNames").children("definedName")) {
        Name name;
        name.node = node;
        ParseName(name);
        definedNames.push_back(std::move(name));
        if (!node.attribute("localSheetId"))
            nameIndex.emplace(xlsxformula::Fold(node.attribute("name").value()),
                              definedNames.size() - 1);
    }
}

Cell* XlsxWorkbook::Impl::ExistingCell(int sheetIndex, int row, int column) {
    Row* r = FindRow(*sheets[sheetIndex], row);
    if (r == nullptr)
        return nullptr;
    auto it = std::lower_bound(r->cells.begin(), r->cells.end(), column,
                               [](const Cell& cell, int c) { return cell.column < c; });
    return it != r->cells.end() && it->column == column ? &*it : nullptr;
}

Cell& XlsxWorkbook::Impl::CellAt(int sheetIndex, int row, int column) {
    if (row < 1 || row > xlsxformula::MaxRow || column < 1 || column > xlsxformula::MaxColumn) {
        throw XlsxError("outside the sheet");
    }
    Sheet& sheet = *sheets[sheetIndex];
    auto rowIt = std::lower_bound(sheet.rows.begin(), sheet.rows.end(), row,
                                  [](const Row& r, int n) { return r.number < n; });
    if (rowIt == sheet.rows.end() || rowIt->number != row) {
        Row fresh;
        fresh.number = row;
        rowIt = sheet.rows.insert(rowIt, std::move(fresh));
    }
    auto& cells = rowIt->cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell& cell, int c) { return cell.column < c; });
    if (it == cells.end() || it->column != column) {
        Cell fresh;
        fresh.column = column;
        // A new cell looks like its row, or else like its column.
        fresh.style = rowIt->style;
        if (fresh.style < 0) {
            for (const auto& cs : sheet.columnStyles) {
                if (column >= cs.min && column <= cs.max)
                    fresh.style = cs.style;
            }
        }
        it = cells.insert(it, std::move(fresh));
    }
    return *it;
}

// ---------------------------------------------------------------------------------------------
// Row copies

void XlsxWorkbook::Impl::InsertRowCopies(int k, int count) {
    Sheet& target = *sheets[active];
    if (k < 1 || k > xlsxformula::MaxRow || count < 1)
        throw XlsxError("bad row");
    if (!target.rows.empty() && target.rows.back().number > k &&
        target.rows.back().number > xlsxformula::MaxRow - count) {
        throw XlsxError("rows would leave the sheet");
    }
    if (k > xlsxformula::MaxRow - count)
        throw XlsxError("rows would leave the sheet");

    const std::string targetFolded = xlsxformula::Fold(target.name);
    const xlsxformula::Shift shift{targetFolded, k, count};

    // The template row as it stands, before anything moves: its formulas give the copies'.
    const Row* templateRow = FindRow(target, k);
    Row original;
    if (templateRow != nullptr)
        original = *templateRow;

    // Formulas everywhere that point below row k of this sheet.
    for (auto& sheet : sheets) {
        if (sheet->formulaCells == 0)
            continue;
        const std::string home = xlsxformula::Fold(sheet->name);
        for (auto& row : sheet->rows) {
            for (auto& cell : row.cells) {
                if (!cell.HasFormula())
                    continue;
                cell.extra->formula = xlsxformula::ShiftRows(cell.extra->formula, home, shift);
                if (!cell.extra->arrayRef.empty() && sheet.get() == &target) {
                    cell.extra->arrayRef =
                        xlsxformula::ShiftRows(cell.extra->arrayRef, home, shift);
                }
            }
        }
    }

    // The rows below move down.
    auto below = std::upper_bound(target.rows.begin(), target.rows.end(), k,
                                  [](int n, const Row& row) { return n < row.number; });
    for (auto it = below; it != target.rows.end(); ++it)
        it->number += count;

    // The copies.
    if (templateRow != nullptr) {
        std::vector<Row> copies(static_cast<std::size_t>(count));
        for (int j = 1; j <= count; ++j) {
            Row& copy = copies[static_cast<std::size_t>(j - 1)];
            copy = original;
            copy.number = k + j;
            for (auto& cell : copy.cells) {
                if (!cell.HasFormula())
                    continue;
                cell.extra->formula =
                    xlsxformula::CopyRowFormula(cell.extra->formula, targetFolded, k, count, j);
                if (!cell.extra->arrayRef.empty()) {
                    cell.extra->arrayRef = CellAddress(cell.column, k + j);
                }
            }
        }
        std::size_t formulasPerRow = 0;
        for (const auto& cell : original.cells)
            formulasPerRow += cell.HasFormula() ? 1 : 0;
        target.formulaCells += formulasPerRow * static_cast<std::size_t>(count);
        below = std::upper_bound(target.rows.begin(), target.rows.end(), k,
                                 [](int n, const Row& row) { return n < row.number; });
        target.rows.insert(below, std::make_move_iterator(copies.begin()),
                           std::make_move_iterator(copies.end()));
    }

    // The rest of this sheet: merges, conditional formats, validations, links, page breaks.
    auto root = target.doc.child("worksheet");
    if (auto merges = root.child("mergeCells")) {
        std::vector<std::string> added;
        for (auto merge : merges.children("mergeCell")) {
            const std::string ref = merge.attribute("ref").value();
            xlsxformula::Area area;
            if (xlsxformula::ParseArea(ref, area) && area.top == k && area.bottom == k) {
                for (int j = 1; j <= count; ++j) {
                    added.push_back(CellAddress(area.left, k + j) + ":" +
                                    CellAddress(area.right, k + j));
                }
            }
            merge.attribute("ref").set_value(
                xlsxformula::ShiftRows(ref, targetFolded, shift).c_str());
        }
        for (const auto& ref : added) {
            merges.append_child("mergeCell").append_attribute("ref").set_value(ref.c_str());
        }
        int total = 0;
        for (auto merge : merges.children("mergeCell")) {
            (void)merge;
            ++total;
        }
        if (merges.attribute("count"))
            merges.attribute("count").set_value(total);
    }
    auto shiftFormulas = [&](pugi::xml_node node, const std::string& home) {
        for (auto child : node.children()) {
            const std::string name = child.name();
            if (name == "formula" || name == "formula1" || name == "formula2") {
                child.text().set(xlsxformula::ShiftRows(child.child_value(), home, shift).c_str());
            }
        }
    };
    for (auto& sheet : sheets) {
        auto sheetRoot = sheet->doc.child("worksheet");
        const std::string home = xlsxformula::Fold(sheet->name);
        const bool isTarget = sheet.get() == &target;
        for (auto cf : sheetRoot.children("conditionalFormatting")) {
            if (isTarget) {
                cf.attribute("sqref").set_value(
                    xlsxformula::ShiftSqref(cf.attribute("sqref").value(), k, count).c_str());
            }
            for (auto rule : cf.children("cfRule"))
                shiftFormulas(rule, home);
        }
        for (auto dv : sheetRoot.child("dataValidations").children("dataValidation")) {
            if (isTarget) {
                dv.attribute("sqref").set_value(
                    xlsxformula::ShiftSqref(dv.attribute("sqref").value(), k, count).c_str());
            }
            shiftFormulas(dv, home);
        }
    }
    for (auto link : root.child("hyperlinks").children("hyperlink")) {
        link.attribute("ref").set_value(
            xlsxformula::ShiftRows(link.attribute("ref").value(), targetFolded, shift).c_str());
    }
    for (auto brk : root.child("rowBreaks").children("brk")) {
        const int id = brk.attribute("id").as_int();
        if (id > k)
            brk.attribute("id").set_value(id + count);
    }

    // Defined names: one area that ends above the moved rows, or lies on another sheet, stays.
    for (auto& name : definedNames) {
        if (name.single && (name.sheetFolded != targetFolded || name.bottom <= k))
            continue;
        name.node.text().set(
            xlsxformula::ShiftRows(name.node.child_value(), std::string(), shift).c_str());
        ParseName(name);
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

std::string XlsxWorkbook::Impl::SheetXml(Sheet& sheet) {
    auto root = sheet.doc.child("worksheet");
    int minRow = 0, maxRow = 0, minColumn = 0, maxColumn = 0;
    for (const auto& row : sheet.rows) {
        if (row.cells.empty())
            continue;
        if (minRow == 0)
            minRow = row.number;
        maxRow = row.number;
        const int first = row.cells.front().column, last = row.cells.back().column;
        if (minColumn == 0 || first < minColumn)
            minColumn = first;
        if (last > maxColumn)
            maxColumn = last;
    }
    if (auto dimension = root.child("dimension")) {
        std::string ref = "A1";
        if (minRow != 0) {
            ref = CellAddress(minColumn, minRow);
            if (minRow != maxRow || minColumn != maxColumn) {
                ref += ":" + CellAddress(maxColumn, maxRow);
            }
        }
        dimension.attribute("ref").set_value(ref.c_str());
    }
    for (auto view : root.child("sheetViews").children("sheetView")) {
        const bool selected = sheets[active].get() == &sheet;
        if (selected) {
            if (view.attribute("tabSelected")) {
                view.attribute("tabSelected").set_value("1");
            } else {
                view.append_attribute("tabSelected").set_value("1");
            }
        } else {
            view.remove_attribute("tabSelected");
        }
    }

    std::string skeleton = Serialize(sheet.doc);
    const std::string marker = std::string("<!--") + kRowsMarker + "-->";
    const auto at = skeleton.find(marker);
    if (at == std::string::npos)
        throw XlsxError("sheet skeleton");

    std::string rows;
    std::size_t estimate = 0;
    for (const auto& row : sheet.rows)
        estimate += 32 + row.cells.size() * 40;
    rows.reserve(estimate);
    char number[16];
    for (const auto& row : sheet.rows) {
        auto end = std::to_chars(number, number + sizeof number, row.number).ptr;
        const std::string_view rowText(number, static_cast<std::size_t>(end - number));
        rows += "<row r=\"";
        rows += rowText;
        rows += '"';
        rows += row.attrs;
        if (row.cells.empty()) {
            rows += "/>";
            continue;
        }
        rows += '>';
        for (const auto& cell : row.cells) {
            rows += "<c r=\"";
            rows += xlsxformula::ColumnName(cell.column);
            rows += rowText;
            rows += '"';
            if (cell.style >= 0) {
                rows += " s=\"";
                rows += std::to_string(cell.style);
                rows += '"';
            }
            switch (cell.type) {
                case TypeShared:
                    rows += " t=\"s\"";
                    break;
                case TypeBool:
                    rows += " t=\"b\"";
                    break;
                case TypeError:
                    rows += " t=\"e\"";
                    break;
                case TypeFormulaStr:
                    rows += " t=\"str\"";
                    break;
                case TypeInlineRaw:
                case TypeInlineText:
                    // A formula's result is computed afresh; a text result is typed "str".
                    rows += cell.HasFormula() ? " t=\"str\"" : " t=\"inlineStr\"";
                    break;
                case TypeNumber:
                    break;
            }
            if (cell.extra)
                rows += cell.extra->otherAttrs;
            const bool formula = cell.HasFormula();
            const bool hasValue = !cell.value.empty();
            if (!formula && !hasValue) {
                rows += "/>";
                continue;
            }
            rows += '>';
            if (formula) {
                rows += "<f";
                rows += cell.extra->formulaAttrs;
                if (!cell.extra->arrayRef.empty()) {
                    rows += " ref=\"";
                    AppendEscaped(rows, cell.extra->arrayRef, true);
                    rows += '"';
                }
                rows += '>';
                AppendEscaped(rows, cell.extra->formula, false);
                rows += "</f>";
                // Cached results are left out: every formula is computed again on loading.
            } else if (cell.type == TypeInlineRaw) {
                rows += cell.value;
            } else if (cell.type == TypeInlineText) {
                rows += "<is><t xml:space=\"preserve\">";
                rows += cell.value;
                rows += "</t></is>";
            } else {
                rows += "<v>";
                AppendEscaped(rows, cell.value, false);
                rows += "</v>";
            }
            rows += "</c>";
        }
        rows += "</row>";
    }
    skeleton.replace(at, marker.size(), rows);
    return skeleton;
}

std::string XlsxWorkbook::Impl::WorkbookXml() {
    auto root = workbook.child("workbook");
    // Every formula is computed when the workbook is loaded.
    auto calc = root.child("calcPr");
    if (!calc) {
        pugi::xml_node after;
        for (const char* name :
             {"sheets", "functionGroups", "externalReferences", "definedNames"}) {
            if (auto node = root.child(name))
                after = node;
        }
        calc = after ? root.insert_child_after("calcPr", after) : root.append_child("calcPr");
    }
    if (calc.attribute("fullCalcOnLoad")) {
        calc.attribute("fullCalcOnLoad").set_value("1");
    } else {
        calc.append_attribute("fullCalcOnLoad").set_value("1");
    }
    if (auto view = root.child("bookViews").child("workbookView")) {
        // The active tab counts every sheet; find the active worksheet among them.
        int tab = 0, index = 0;
        const std::string activeName = xlsxformula::Fold(sheets[active]->name);
        for (const auto& name : allSheetNames) {
            if (name == activeName)
                tab = index;
            ++index;
        }
        if (view.attribute("activeTab")) {
            view.attribute("activeTab").set_value(tab);
        } else {
            view.append_attribute("activeTab").set_value(tab);
        }
    }
    return Serialize(workbook);
}

std::string XlsxWorkbook::Impl::ContentTypesXml() {
    auto types = contentTypes.child("Types");
    std::vector<pugi::xml_node> drop;
    for (auto override : types.children("Override")) {
        const std::string part = ResolveTarget("", override.attribute("PartName").value());
        if (part == workbookPart)
            override.attribute("ContentType").set_value(kSheetMainType);
        if (parts.count(part) == 0)
            drop.push_back(override);
    }
    for (auto node : drop)
        types.remove_child(node);
    return Serialize(contentTypes);
}

std::string XlsxWorkbook::Impl::WorkbookRelsXml() {
    auto root = workbookRels.child("Relationships");
    std::vector<pugi::xml_node> drop;
    for (auto rel : root.children("Relationship")) {
        if (EndsWith(rel.attribute("Type").value(), "/calcChain"))
            drop.push_back(rel);
    }
    for (auto node : drop)
        root.remove_child(node);
    return Serialize(workbookRels);
}

void XlsxWorkbook::Impl::WriteZip(const std::string& path) {
    // The calculation chain lists formula cells by position; after rows moved it is wrong, and a
    // workbook without one is simply computed afresh.
    for (auto it = order.begin(); it != order.end();) {
        if (EndsWith(*it, "calcChain.xml")) {
            parts.erase(*it);
            it = order.erase(it);
        } else {
            ++it;
        }
    }

    std::map<std::string, std::string> generated;
    generated[workbookPart] = WorkbookXml();
    generated["[Content_Types].xml"] = ContentTypesXml();
    generated[RelsPartOf(workbookPart)] = WorkbookRelsXml();
    for (auto& sheet : sheets)
        generated[sheet->part] = SheetXml(*sheet);

    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw XlsxError("cannot create " + path);
    std::vector<std::string> names = order;
    auto contentTypesIt = std::find(names.begin(), names.end(), "[Content_Types].xml");
    if (contentTypesIt != names.end())
        std::rotate(names.begin(), contentTypesIt, contentTypesIt + 1);
    for (const auto& name : names) {
        auto gen = generated.find(name);
        const std::string& data = gen != generated.end() ? gen->second : parts[name];
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (source == nullptr) {
            zip_discard(archive);
            throw XlsxError("cannot write " + path);
        }
        const zip_int64_t index =
            zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw XlsxError("cannot write " + path);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), std::time(nullptr), 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw XlsxError("cannot write " + path);
    }
}

// =============================================================================================

XlsxWorkbook::XlsxWorkbook(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->Load(path);
}

XlsxWorkbook::~XlsxWorkbook() = default;

const std::string& XlsxWorkbook::SourcePath() const {
    return impl_->source;
}

XlsxRange XlsxWorkbook::Range(const std::string& name) {
    auto it = impl_->nameIndex.find(xlsxformula::Fold(name));
    if (it == impl_->nameIndex.end() || !impl_->definedNames[it->second].area)
        throw XlsxError("no such range: " + name);
    const auto& area = *impl_->definedNames[it->second].area;
    return XlsxRange(this, area.sheet, area.top, area.left, area.bottom, area.right);
}

int XlsxWorkbook::WorksheetCount() const {
    return static_cast<int>(impl_->sheets.size());
}

void XlsxWorkbook::SelectSheet(int number) {
    if (number < 1 || number > WorksheetCount())
        throw XlsxError("no such worksheet");
    impl_->active = number - 1;
}

int XlsxWorkbook::ActiveSheet() const {
    return impl_->active + 1;
}

void XlsxWorkbook::InsertRowCopies(int row, int count) {
    impl_->InsertRowCopies(row, count);
}

void XlsxWorkbook::SetCellText(int sheet, int row, int column, const std::string& text) {
    if (text.empty()) {
        ClearCell(sheet, row, column);
        return;
    }
    Cell& cell = impl_->CellAt(sheet, row, column);
    if (!impl_->IsTextStyle(cell.style)) {
        if (auto number = PlainNumber(text)) {
            SetCellNumber(sheet, row, column, *number);
            return;
        }
    }
    std::string xml = CellTextXml(text);
    if (cell.HasFormula()) {
        cell.extra->hasFormula = false;
        cell.extra->formula.clear();
        cell.extra->formulaAttrs.clear();
        cell.extra->arrayRef.clear();
        --impl_->sheets[sheet]->formulaCells;
    }
    cell.type = TypeInlineText;
    cell.value = std::move(xml);
}

void XlsxWorkbook::SetCellNumber(int sheet, int row, int column, double value) {
    if (!std::isfinite(value))
        throw XlsxError("not a finite number");
    std::string text = NumberText(value);
    Cell& cell = impl_->CellAt(sheet, row, column);
    if (cell.HasFormula()) {
        cell.extra->hasFormula = false;
        cell.extra->formula.clear();
        cell.extra->formulaAttrs.clear();
        cell.extra->arrayRef.clear();
        --impl_->sheets[sheet]->formulaCells;
    }
    cell.type = TypeNumber;
    cell.value = std::move(text);
}

void XlsxWorkbook::ClearCell(int sheet, int row, int column) {
    if (row < 1 || row > xlsxformula::MaxRow || column < 1 || column > xlsxformula::MaxColumn) {
        throw XlsxError("outside the sheet");
    }
    Cell* cell = impl_->ExistingCell(sheet, row, column);
    if (cell == nullptr)
        return;
    if (cell->HasFormula())
        --impl_->sheets[sheet]->formulaCells;
    if (cell->extra) {
        cell->extra->hasFormula = false;
        cell->extra->formula.clear();
        cell->extra->formulaAttrs.clear();
        cell->extra->arrayRef.clear();
    }
    cell->type = TypeNumber;
    cell->value.clear();
}

namespace {

std::atomic<unsigned> tempCounter{0};

std::string TempNameFor(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter);
}

}  // namespace

void XlsxWorkbook::SaveAs(const std::string& path) {
    if (path.empty())
        throw XlsxError("no file name");
    std::error_code error;
    if (std::filesystem::equivalent(path, impl_->source, error)) {
        throw XlsxError("the template is never overwritten");
    }
    const std::string temp = TempNameFor(path);
    try {
        impl_->WriteZip(temp);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw XlsxError("cannot save " + path);
    }
    impl_->saved = path;
}

const std::string& XlsxWorkbook::SavedPath() const {
    return impl_->saved;
}

std::string XlsxWorkbook::FreshSaveName() const {
    const std::filesystem::path source(impl_->source);
    const std::string folder = source.parent_path().string();
    const std::string stem = source.stem().string();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = (folder.empty() ? std::string() : folder + "/") + stem + "-" + stamp;
    std::string name = base + ".xlsx";
    for (int n = 2; std::filesystem::exists(name) || name == impl_->source; ++n) {
        name = base + "-" + std::to_string(n) + ".xlsx";
    }
    return name;
}

std::string XlsxWorkbook::Show() {
    if (impl_->saved.empty()) {
        // Saved under a fresh name that no file holds yet; a name taken meanwhile by someone else
        // is skipped, never replaced.
        for (int attempt = 0;; ++attempt) {
            const std::string name = FreshSaveName();
            const std::string temp = TempNameFor(name);
            try {
                impl_->WriteZip(temp);
            } catch (...) {
                ::unlink(temp.c_str());
                throw;
            }
            if (::link(temp.c_str(), name.c_str()) == 0) {
                ::unlink(temp.c_str());
                impl_->saved = name;
                break;
            }
            const int linkError = errno;
            if (linkError == EEXIST && attempt < 100) {
                ::unlink(temp.c_str());
                continue;
            }
            // A folder without hard links: the name was free a moment ago.
            if (linkError != EEXIST && !std::filesystem::exists(name) &&
                ::rename(temp.c_str(), name.c_str()) == 0) {
                impl_->saved = name;
                break;
            }
            ::unlink(temp.c_str());
            throw XlsxError("cannot save " + name);
        }
    }
    ShowWorkbookFile(impl_->saved);
    return impl_->saved;
}

// ---------------------------------------------------------------------------------------------

XlsxRange XlsxRange::Offset(int rows) const {
    const long top = static_cast<long>(top_) + rows, bottom = static_cast<long>(bottom_) + rows;
    if (top < 1 || bottom > xlsxformula::MaxRow)
        throw XlsxError("offset leaves the sheet");
    return XlsxRange(book_, sheet_, static_cast<int>(top), left_, static_cast<int>(bottom), right_);
}

namespace {
// Values go to areas of a few cells; a name standing for a whole sheet is no place for one.
void CheckAreaSize(int rows, int columns) {
    if (static_cast<long long>(rows) * columns > 65536)
        throw XlsxError("area too large");
}
}  // namespace

void XlsxRange::SetValue(const std::string& text) const {
    CheckAreaSize(Rows(), Columns());
    for (int row = top_; row <= bottom_; ++row) {
        for (int column = left_; column <= right_; ++column) {
            book_->SetCellText(sheet_, row, column, text);
        }
    }
}

void XlsxRange::SetValue(std::int32_t value) const {
    SetValue(static_cast<double>(value));
}

void XlsxRange::SetValue(double value) const {
    if (!std::isfinite(value))
        throw XlsxError("not a finite number");
    CheckAreaSize(Rows(), Columns());
    for (int row = top_; row <= bottom_; ++row) {
        for (int column = left_; column <= right_; ++column) {
            book_->SetCellNumber(sheet_, row, column, value);
        }
    }
}

ShowWorkbookHook SetShowWorkbookHook(ShowWorkbookHook hook) {
    std::lock_guard<std::mutex> guard(ShowHookMutex());
    std::swap(ShowHook(), hook);
    return hook;
}

void ShowWorkbookFile(const std::string& path) {
    ShowWorkbookHook hook;
    {
        std::lock_guard<std::mutex> guard(ShowHookMutex());
        hook = ShowHook();
    }
    // The desktop takes a relative name for a web address, not for a file.
    if (hook)
        hook(std::filesystem::absolute(path).string());
}
