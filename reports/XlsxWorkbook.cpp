/*
 * Reads a spreadsheet package whole into memory, lets callers change cells and copy rows there,
 * and writes the result to another file. Load validates the package from the outside in, then
 * builds the sheets, charts and defined names that every later call works on. Range turns a
 * defined name into fixed coordinates, and writes through an XlsxRange come back to the workbook's
 * cell setters one cell at a time. SaveAs and Show record the written path as the saved file, and
 * Show then passes that path to a process-wide hook guarded by a mutex.
 */
#include "reports/XlsxWorkbook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/AtomicFile.h"
#include "reports/XlsxCellText.h"
#include "reports/XlsxModel.h"

using namespace xlsx;

namespace {

constexpr const char* kTemplateMainType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";

// The hook is shared by the whole process, so it is read or swapped only while ShowHookMutex() is
// held. Both are function-local statics, built on first use, so they work even when called during
// static initialisation.
ShowWorkbookHook& ShowHook() {
    static ShowWorkbookHook hook;
    return hook;
}
std::mutex& ShowHookMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening

void XlsxWorkbook::Impl::Load(const std::string& path) {
    source = path;
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        throw XlsxError("no such file");
    if (!S_ISREG(info.st_mode))
        throw XlsxError("not a file");
    // The size is tested before any memory is reserved for the content. A file of exactly
    // MaxPackageSize bytes still passes.
    if (static_cast<std::uint64_t>(info.st_size) > MaxPackageSize) {
        throw XlsxTooLarge("Шаблон слишком велик: файл больше " +
                           std::to_string(MaxPackageSize >> 20) + " МБ.");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw XlsxError("cannot read the file");
    // The buffer takes its size from stat, so a file that shrinks before the read gives a short
    // count and is refused below instead of being parsed with a tail of zero bytes.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw XlsxError("cannot read the file");
    }
    ReadZip(bytes);

    // Parses one part into doc and tells two failures apart: an absent part means this is some
    // other kind of package, while an unparsable one means damage.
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
    // The workbook part may have any path, so it is found through the package's root
    // relationships. The first match wins, and only the end of the type is compared, which leaves
    // the namespace before it free.
    for (auto rel : rootRels.child("Relationships").children("Relationship")) {
        if (EndsWith(rel.attribute("Type").value(), "/officeDocument")) {
            workbookPart = ResolveTarget("", rel.attribute("Target").value());
            break;
        }
    }
    if (workbookPart.empty())
        throw XlsxError("not a spreadsheet package");
    std::string mainType;
    // Both sides go through ResolveTarget, so a part name in the content types and a relationship
    // target are compared in the same form. If several entries name the workbook part, the last
    // one counts.
    for (auto override : contentTypes.child("Types").children("Override")) {
        if (ResolveTarget("", override.attribute("PartName").value()) == workbookPart) {
            mainType = override.attribute("ContentType").value();
        }
    }
    // Ordinary workbooks and templates pass; a workbook part declared with any other type, such as
    // a macro-enabled one, is refused.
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
        // External targets lie outside the package and name no part to look up.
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
        // Names of all sheets are kept, including those skipped below for not being worksheets, so
        // a position in this list is not an index into sheets.
        allSheetNames.push_back(xlsxformula::Fold(name));
        const char* id = PrefixedAttribute(node, "id");
        if (id == nullptr || rels.count(id) == 0)
            throw XlsxError("damaged sheet list");
        const auto& [type, part] = rels[id];
        // Worksheet numbers therefore count worksheets alone: with a chart sheet between two
        // worksheets, the second worksheet is number 2.
        if (!EndsWith(type, "/worksheet"))
            continue;
        auto it = parts.find(part);
        if (it == parts.end())
            throw XlsxError("missing sheet " + part);
        auto sheet = std::make_unique<Sheet>();
        sheet->name = name;
        sheet->folded = xlsxformula::Fold(name);
        sheet->part = part;
        ParseSheet(*sheet, it->second);
        ReadRowParts(*sheet);
        sheets.push_back(std::move(sheet));
    }
    if (sheets.empty())
        throw XlsxError("no worksheets");
    for (auto& sheet : sheets)
        ExpandSharedFormulas(*sheet);
    ReadCharts();
    // Names resolve to sheet indexes, so this must wait until the sheet list is complete.
    BuildNames();
    auto view = workbook.child("workbook").child("bookViews").child("workbookView");
    const int tab = view.attribute("activeTab").as_int(0);
    // A missing, negative or too large tab number falls back to the first worksheet.
    active = tab >= 0 && tab < static_cast<int>(sheets.size()) ? tab : 0;
}

// Refreshes a name from the text of its node. A single area on a sheet that SheetIndex does not
// find keeps single, sheetFolded and bottom but has no area. When single is false, sheetFolded and
// bottom are not updated and must not be relied on.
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

// Starts from empty lists, so it can be run again after the workbook XML changes. Sheet-local
// names are stored but not indexed, which keeps them out of reach of Range.
void XlsxWorkbook::Impl::BuildNames() {
    definedNames.clear();
    nameIndex.clear();
    for (auto node : workbook.child("workbook").child("definedNames").children("definedName")) {
        Name name;
        name.node = node;
        ParseName(name);
        definedNames.push_back(std::move(name));
        // The index holds positions, not pointers, since the vector may move its elements as it
        // grows. emplace keeps the first of two names that fold to the same key.
        if (!node.attribute("localSheetId"))
            nameIndex.emplace(xlsxformula::Fold(node.attribute("name").value()),
                              definedNames.size() - 1);
    }
}

// =============================================================================================

XlsxWorkbook::XlsxWorkbook(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->Load(path);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the public header
// only declares.
XlsxWorkbook::~XlsxWorkbook() = default;

const std::string& XlsxWorkbook::SourcePath() const {
    return impl_->source;
}

// The result holds a pointer to this workbook and plain coordinates. It must not outlive the
// workbook, and rows inserted later do not move it; call Range again to get the shifted area.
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
    // Callers count worksheets from 1, active counts from 0.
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
    // The cell's style decides first: in a cell formatted as text, "12" stays the text "12";
    // elsewhere it is stored as the number 12.
    if (!impl_->IsTextStyle(cell.style)) {
        if (auto number = PlainNumber(text)) {
            SetCellNumber(sheet, row, column, *number);
            return;
        }
    }
    cell.DropFormula();
    cell.type = TypeInlineText;
    cell.value = CellTextXml(text);
}

namespace {
// Kept generic so that a float reaches NumberText as a float. Widened first, 0.1f would be written
// as 0.10000000149011612 instead of 0.1.
template <class Number>
void SetNumber(Cell& cell, Number value) {
    // A formula left in place would replace the new value at the next recalculation.
    cell.DropFormula();
    cell.type = TypeNumber;
    cell.value = NumberText(value);
}
}  // namespace

void XlsxWorkbook::SetCellNumber(int sheet, int row, int column, double value) {
    // Tested before CellAt is called, so a refused value leaves the sheet as it was. The file
    // format has no notation for NaN or infinity.
    if (!std::isfinite(value))
        throw XlsxError("not a finite number");
    SetNumber(impl_->CellAt(sheet, row, column), value);
}

void XlsxWorkbook::SetCellFloat(int sheet, int row, int column, float value) {
    if (!std::isfinite(value))
        throw XlsxError("not a finite number");
    SetNumber(impl_->CellAt(sheet, row, column), value);
}

void XlsxWorkbook::ClearCell(int sheet, int row, int column) {
    if (row < 1 || row > xlsxformula::MaxRow || column < 1 || column > xlsxformula::MaxColumn) {
        throw XlsxError("outside the sheet");
    }
    // Looks for an existing cell only, so clearing an empty place adds nothing to the sheet. The
    // bounds are tested above because a null result here just means there is nothing to clear.
    Cell* cell = impl_->ExistingCell(sheet, row, column);
    if (cell == nullptr)
        return;
    cell->DropFormula();
    // A numeric cell without a value is a blank one; its style is left alone.
    cell->type = TypeNumber;
    cell->value.clear();
}

namespace {

std::atomic<unsigned> tempCounter{0};

// The process id separates running programs and the counter separates calls within one, for
// example "day.xlsx.tmp412-1". The temporary name stays in the target's folder, because link and
// rename cannot cross file systems.
std::string TempNameFor(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter);
}

}  // namespace

void XlsxWorkbook::SaveAs(const std::string& path) {
    if (path.empty())
        throw XlsxError("no file name");
    std::error_code error;
    // Compares the files themselves, not their spelling, so another path or a link to the template
    // is refused too. When path does not exist yet, the call reports an error and returns false,
    // and saving goes on.
    if (std::filesystem::equivalent(path, impl_->source, error)) {
        throw XlsxError("the template is never overwritten");
    }
    impl_->WriteFile(path);
    // Reached only if WriteFile did not throw, so a failed save keeps the previous saved path.
    impl_->saved = path;
}

const std::string& XlsxWorkbook::SavedPath() const {
    return impl_->saved;
}

// Only proposes a name and reserves nothing: another program may take it before it is used, which
// Show allows for.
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
    // The template's own name is avoided even if the template has been deleted since it was
    // loaded. For "day.xltx" the candidates are "day-<stamp>.xlsx", then "day-<stamp>-2.xlsx" and
    // so on.
    for (int n = 2; std::filesystem::exists(name) || name == impl_->source; ++n) {
        name = base + "-" + std::to_string(n) + ".xlsx";
    }
    return name;
}

// A workbook that already has a saved path is not written again, so changes made after that save
// do not appear in the file shown.
std::string XlsxWorkbook::Show() {
    if (impl_->saved.empty()) {
        // Saved under a fresh name that no file holds yet; a name taken meanwhile by someone else
        // is skipped, never replaced.
        for (int attempt = 0;; ++attempt) {
            const std::string name = FreshSaveName();
            const std::string temp = TempNameFor(name);
            try {
                // The complete content goes to the temporary file first, so the final name never
                // stands for a half-written workbook.
                impl_->WriteFile(temp);
            } catch (...) {
                ::unlink(temp.c_str());
                throw;
            }
            // link fails when the name exists, which makes the test for a free name and the taking
            // of it one step.
            if (::link(temp.c_str(), name.c_str()) == 0) {
                ::unlink(temp.c_str());
                platform::SyncFolderOf(name);
                impl_->saved = name;
                break;
            }
            // Copied at once, since the calls that follow may overwrite errno. A taken name leads
            // to a new attempt with a new name, at most 100 times. rename would replace an
            // existing file, so it is tried only for other errors and after checking that the name
            // is free.
            const int linkError = errno;
            if (linkError == EEXIST && attempt < 100) {
                ::unlink(temp.c_str());
                continue;
            }
            // A folder without hard links: the name was free a moment ago.
            if (linkError != EEXIST && !std::filesystem::exists(name) &&
                ::rename(temp.c_str(), name.c_str()) == 0) {
                platform::SyncFolderOf(name);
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
    // Computed in long so that a large offset does not overflow int where long is wider. Rows 5 to
    // 7 moved by -4 become 1 to 3; moved by -5 they would start at row 0, which throws.
    const long top = static_cast<long>(top_) + rows, bottom = static_cast<long>(bottom_) + rows;
    if (top < 1 || bottom > xlsxformula::MaxRow)
        throw XlsxError("offset leaves the sheet");
    return XlsxRange(book_, sheet_, static_cast<int>(top), left_, static_cast<int>(bottom), right_);
}

namespace {
// Values go to areas of a few cells; a name standing for a whole sheet is no place for one.
void CheckAreaSize(int rows, int columns) {
    // The product is formed in long long because a full sheet of 1,048,576 by 16,384 cells exceeds
    // int. Exactly 65,536 cells, such as 256 by 256, still pass.
    if (static_cast<long long>(rows) * columns > 65536)
        throw XlsxError("area too large");
}
}  // namespace

void XlsxRange::SetValue(const std::string& text) const {
    // Checked before the first write, so an area that is too large is refused with no cell
    // changed.
    CheckAreaSize(Rows(), Columns());
    for (int row = top_; row <= bottom_; ++row) {
        for (int column = left_; column <= right_; ++column) {
            book_->SetCellText(sheet_, row, column, text);
        }
    }
}

void XlsxRange::SetValue(std::int32_t value) const {
    // A double holds every 32-bit integer exactly.
    SetValue(static_cast<double>(value));
}

void XlsxRange::SetValue(double value) const {
    SetNumber(value, false);
}

void XlsxRange::SetValue(float value) const {
    SetNumber(value, true);
}

void XlsxRange::SetNumber(double value, bool single) const {
    if (!std::isfinite(value))
        throw XlsxError("not a finite number");
    CheckAreaSize(Rows(), Columns());
    for (int row = top_; row <= bottom_; ++row) {
        for (int column = left_; column <= right_; ++column) {
            if (single) {
                // Narrowing loses nothing here, because the value was widened from a float by the
                // caller.
                book_->SetCellFloat(sheet_, row, column, static_cast<float>(value));
            } else {
                book_->SetCellNumber(sheet_, row, column, value);
            }
        }
    }
}

// Installs the new hook and returns the previous one, so a caller can put it back afterwards. An
// empty hook turns showing off.
ShowWorkbookHook SetShowWorkbookHook(ShowWorkbookHook hook) {
    std::lock_guard<std::mutex> guard(ShowHookMutex());
    std::swap(ShowHook(), hook);
    return hook;
}

void ShowWorkbookFile(const std::string& path) {
    ShowWorkbookHook hook;
    {
        std::lock_guard<std::mutex> guard(ShowHookMutex());
        // The hook is copied under the lock and called after its release, so it may itself call
        // SetShowWorkbookHook without a deadlock. A hook replaced meanwhile can therefore still
        // finish its call.
        hook = ShowHook();
    }
    // The desktop takes a relative name for a web address, not for a file.
    if (hook)
        hook(std::filesystem::absolute(path).string());
}
