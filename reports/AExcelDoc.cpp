#include "reports/AExcelDoc.h"

#include <filesystem>
#include <system_error>

AExcelDoc::AExcelDoc(const std::string& templateName) : TemplateName(templateName) {
    std::error_code error;
    ExcelTemplatePath = std::filesystem::current_path(error).string() + "/" + templateName;
    Resume();
}

AExcelDoc::~AExcelDoc() {
    StopThread();
}

bool AExcelDoc::Open() {
    return OpenWorkbook();
}

void AExcelDoc::Execute() {
    // Every workbook call of a document is made by its creator; this thread only waits for the
    // end request.
    std::unique_lock<std::mutex> lock(Lock);
    WaitForWork(lock, [] { return false; });
}
