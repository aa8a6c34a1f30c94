// The package: reading the zip archive into its parts, the XML text helpers of every part, and
// writing the parts back into a zip archive that the file layer puts on the disk whole.

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/AtomicFile.h"
#include "reports/XlsxModel.h"

namespace xlsx {

// Unpacks the bytes of a zip archive into parts keyed by name, with their order kept beside them,
// and packs them again when the workbook is saved. ReadZip fills `parts` and `order`, and the path
// helpers turn relationship targets into the same kind of key, without a leading slash. On saving,
// WriteFile calls ZipBytes, which drops the calculation chain and applies the pending row moves
// before it generates the workbook and sheet parts. A part with no generated version goes out with
// the bytes held in `parts`.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------------
// XML text output

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    // One pass over the input, so the "&" of an entity just written is not escaped again. Bytes of
    // multi-byte UTF-8 letters match no case and pass unchanged.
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
            // A quote needs escaping only inside an attribute, which must then be delimited by
            // double quotes: the apostrophe is left as it is.
            case '"':
                if (attribute) {
                    out += "&quot;";
                } else {
                    out += ch;
                }
                break;
            // An XML reader turns a bare carriage return into a line feed, and line feeds and tabs
            // inside an attribute into blanks. As character references they survive: "a<tab>b"
            // becomes "a&#9;b" in an attribute but keeps its tab in element text.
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

namespace {
// pugixml may hand over its output in several pieces, so each call appends.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};
}  // namespace

// The document without whatever declaration it was read with.
std::string Serialize(const pugi::xml_document& doc) {
    StringWriter writer;
    writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    for (auto node : doc.children()) {
        // kParseFlags keeps a part's declaration as a node; printing it too would put a second
        // declaration after the one written above.
        if (node.type() == pugi::node_declaration)
            continue;
        node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    }
    // `out` is a member, not a local variable, so without the move the whole text would be copied
    // on return.
    return std::move(writer.out);
}

// Writes no declaration, so the result can be set inside another part's XML.
std::string SerializeNode(const pugi::xml_node& node) {
    StringWriter writer;
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.out);
}

// ---------------------------------------------------------------------------------------------
// Package paths

std::string DirectoryOf(const std::string& part) {
    // The slash stays on the result, so a file name can be appended directly: "xl/workbook.xml"
    // gives "xl/", and a name without a slash gives "".
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part; "/x" is absolute.
std::string ResolveTarget(const std::string& baseDirectory, const std::string& target) {
    // The base must end in a slash or be empty, as DirectoryOf returns it. "xl/worksheets/" with
    // "../tables/table1.xml" collects xl and worksheets, drops worksheets at "..", and ends as
    // "xl/tables/table1.xml".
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
            // A ".." at the package root has nothing to drop and is ignored.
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

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels".
std::string RelsPartOf(const std::string& part) {
    return DirectoryOf(part) + "_rels/" + part.substr(DirectoryOf(part).size()) + ".rels";
}

// The value of an attribute in any namespace prefix ("r:id", "x:id"...).
const char* PrefixedAttribute(const pugi::xml_node& node, const char* localName) {
    const std::size_t length = std::strlen(localName);
    for (auto attribute : node.attributes()) {
        const char* name = attribute.name();
        const char* colon = std::strchr(name, ':');
        // The length test comes first and the whole local name must match, so "r:id" answers to
        // "id" while a plain "id" does not. The prefix is not resolved to its namespace; the first
        // match wins.
        if (colon != nullptr && std::strlen(colon + 1) == length &&
            std::strcmp(colon + 1, localName) == 0) {
            return attribute.value();
        }
    }
    // Null means no such attribute, which differs from an attribute with an empty value. A pointer
    // returned above belongs to the node's document.
    return nullptr;
}

}  // namespace xlsx

using namespace xlsx;

namespace {
// The entry's bytes, exactly as many as its header declares. The buffer grows with the bytes
// that arrive, so that a header declaring more than the entry holds costs nothing.
std::string ReadEntry(zip_t* archive, zip_int64_t index, std::uint64_t declared) {
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        throw XlsxError("damaged package");
    std::string data;
    char chunk[65536];
    bool longer = false;
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n <= 0)
            break;
        // Tested before the append, so `data` never grows past the declared size. With 70000
        // declared, 65536 bytes and then 4464 are accepted, and one byte more sets `longer`.
        if (data.size() + static_cast<std::uint64_t>(n) > declared) {
            longer = true;
            break;
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    // The loop only sets a flag instead of throwing, so that the entry is closed on both outcomes.
    // An entry that ends early is caught by the length comparison below.
    zip_fclose(file);
    if (longer || data.size() != declared)
        throw XlsxError("damaged package");
    return data;
}

// What a finished in-memory archive holds.
std::string BufferBytes(zip_source_t* buffer) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A field of the stat record has meaning only when its flag is set in `valid`. Opening comes
    // last in the condition, so no failure here leaves the source open.
    if (zip_source_stat(buffer, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(buffer) != 0)
        throw XlsxError("cannot make the package");
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        throw XlsxError("cannot make the package");
    return bytes;
}

}  // namespace

void XlsxWorkbook::Impl::ReadZip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller: libzip reads them in place, so `bytes`
    // must outlive the archive, which is discarded when this function ends.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr)
        throw XlsxError("cannot read the package");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // An archive takes over its source only when it opens; after a failure the source must be
        // freed here.
        zip_source_free(source);
        zip_error_fini(&error);
        throw XlsxError("not a zip archive");
    }
    // Discards the archive on every way out below, including the exceptions.
    struct Closer {
        zip_t* archive;
        ~Closer() { zip_discard(archive); }
    } closer{archive};
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count <= 0 || count > 10000)
        throw XlsxError("not a spreadsheet package");
    // Every size the package declares is summed before anything is unpacked; an entry that
    // holds more than it declares is refused as its bytes arrive (ReadEntry).
    struct Entry {
        zip_int64_t index;
        std::string name;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            throw XlsxError("damaged package");
        }
        std::string name = stat.name;
        // Folder entries carry no content and do not become parts.
        if (name.empty() || name.back() == '/')
            continue;
        // Each size is capped just above the limit before it is added, so a huge declared size
        // cannot wrap the sum around. If the limit were 100, an entry would add at most 101 and
        // the total could not pass 201.
        total += std::min<std::uint64_t>(stat.size, MaxUnpackedSize + 1);
        if (total > MaxUnpackedSize) {
            throw XlsxTooLarge(
                "Шаблон слишком велик: его части занимают в распакованном виде больше " +
                std::to_string(MaxUnpackedSize >> 20) + " МБ.");
        }
        entries.push_back({i, std::move(name), stat.size});
    }
    for (auto& entry : entries) {
        std::string data = ReadEntry(archive, entry.index, entry.size);
        // A second entry of the same name is refused: the map could hold only one of them while
        // `order` would list both.
        if (parts.count(entry.name) != 0)
            throw XlsxError("damaged package");
        // The name is copied into `order` before the next line moves it away.
        order.push_back(entry.name);
        parts.emplace(std::move(entry.name), std::move(data));
    }
}

std::string XlsxWorkbook::Impl::WorkbookXml() {
    auto root = workbook.child("workbook");
    // Every formula is computed when the workbook is loaded.
    auto calc = root.child("calcPr");
    if (!calc) {
        pugi::xml_node after;
        // The schema fixes the order of the workbook's children, and calcPr follows these four.
        // The last one present wins, so with both "sheets" and "definedNames" there it goes after
        // "definedNames".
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
        // `active` counts worksheets only, while `allSheetNames` also has chart sheets and is
        // folded, hence the search by folded name. With a chart sheet first and two worksheets
        // after it, `active` 1 gives tab 2.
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
        // Part names are absolute here ("/xl/workbook.xml"); resolving against an empty folder
        // gives the form used as key in `parts`.
        const std::string part = ResolveTarget("", override.attribute("PartName").value());
        if (part == workbookPart)
            override.attribute("ContentType").set_value(kSheetMainType);
        // This also removes the entry of the calculation chain, provided its part has already been
        // erased, as ZipBytes does first. Nodes are collected and removed later because removing
        // one would upset the running iteration.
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
        // The part itself is erased in ZipBytes; a relationship left behind would point to
        // nothing.
        if (EndsWith(rel.attribute("Type").value(), "/calcChain"))
            drop.push_back(rel);
    }
    for (auto node : drop)
        root.remove_child(node);
    return Serialize(workbookRels);
}

std::string XlsxWorkbook::Impl::ZipBytes() {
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

    // Must run before the sheets are serialized: until then formulas and merges may still read as
    // they did before some row moves.
    ApplyPendingMoves();
    std::map<std::string, std::string> generated;
    generated[workbookPart] = WorkbookXml();
    generated["[Content_Types].xml"] = ContentTypesXml();
    generated[RelsPartOf(workbookPart)] = WorkbookRelsXml();
    for (auto& sheet : sheets) {
        generated[sheet->part] = SheetXml(*sheet);
        for (const auto& part : sheet->rowParts) {
            if (part->changed)
                generated[part->part] = Serialize(part->doc);
        }
    }
    for (const auto& chart : charts) {
        if (chart->changed)
            generated[chart->part] = Serialize(chart->doc);
    }

    // Built in memory, so that the file layer can put it in place of an older workbook whatever
    // the folder allows.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(buffer);
        throw XlsxError("cannot make the package");
    }
    // Closing the archive releases its reference to the buffer. This second reference keeps the
    // finished bytes alive for BufferBytes, and `bufferFree` gives it up on every way out.
    zip_source_keep(buffer);
    struct BufferFree {
        zip_source_t* buffer;
        ~BufferFree() { zip_source_free(buffer); }
    } bufferFree{buffer};
    std::vector<std::string> names = order;
    auto contentTypesIt = std::find(names.begin(), names.end(), "[Content_Types].xml");
    // Brings the content types to the front and keeps the others in their order: a, b, types, c
    // becomes types, a, b, c.
    if (contentTypesIt != names.end())
        std::rotate(names.begin(), contentTypesIt, contentTypesIt + 1);
    for (const auto& name : names) {
        auto gen = generated.find(name);
        const std::string& data = gen != generated.end() ? gen->second : parts[name];
        // The data is not copied, and it is read only when the archive is closed. `generated` and
        // `parts` must therefore stay unchanged until zip_close; references into a map survive
        // later insertions.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (source == nullptr) {
            zip_discard(archive);
            throw XlsxError("cannot make the package");
        }
        const zip_int64_t index =
            zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        // The archive owns a source only once it has been added, so a refused one is freed
        // separately.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw XlsxError("cannot make the package");
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), std::time(nullptr), 0);
    }
    // The entries are compressed and written here. A failed close leaves the archive open, so it
    // still has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw XlsxError("cannot make the package");
    }
    return BufferBytes(buffer);
}

// The whole archive is built before the file layer is called, so an exception while building it
// leaves the file at `path` untouched.
void XlsxWorkbook::Impl::WriteFile(const std::string& path) {
    // Whole or not at all, and an older workbook keeps its owner, mode and link.
    if (!platform::WriteFileAtomically(path, ZipBytes()))
        throw XlsxError("cannot write " + path);
}
