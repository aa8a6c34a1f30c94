#include "reports/XlsxWorkbook.h"

struct XlsxWorkbook::Impl {
    std::string source, saved;
};

XlsxWorkbook::XlsxWorkbook(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->source = path;
    throw XlsxError("not yet");
}
XlsxWorkbook::~XlsxWorkbook() = default;
const std::string& XlsxWorkbook::SourcePath() const {
    return impl_->source;
}
XlsxRange XlsxWorkbook::Range(const std::string&) {
    throw XlsxError("no name");
}
int XlsxWorkbook::WorksheetCount() const {
    return 0;
}
void XlsxWorkbook::SelectSheet(int) {}
int XlsxWorkbook::ActiveSheet() const {
    return 1;
}
void XlsxWorkbook::InsertRowCopies(int, int) {}
void XlsxWorkbook::SaveAs(const std::string&) {}
const std::string& XlsxWorkbook::SavedPath() const {
    return impl_->saved;
}
std::string XlsxWorkbook::FreshSaveName() const {
    return {};
}
std::string XlsxWorkbook::Show() {
    return {};
}
void XlsxWorkbook::SetCellText(int, int, int, const std::string&) {}
void XlsxWorkbook::SetCellNumber(int, int, int, double) {}
void XlsxWorkbook::ClearCell(int, int, int) {}
XlsxRange XlsxRange::Offset(int rows) const {
    return XlsxRange(book_, sheet_, top_ + rows, left_, bottom_ + rows, right_);
}
void XlsxRange::SetValue(const std::string&) const {}
void XlsxRange::SetValue(std::int32_t) const {}
void XlsxRange::SetValue(double) const {}

ShowWorkbookHook SetShowWorkbookHook(ShowWorkbookHook hook) {
    return hook;
}
void ShowWorkbookFile(const std::string&) {}
