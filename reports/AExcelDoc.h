#pragma once
// A workbook filled from the thread that creates it: the parameter workbook and the event-log
// workbook. Its own thread does no work and ends when it is told to.

#include <string>

#include "reports/AExcelMan.h"

class AExcelDoc final : public AExcelMan {
public:
    // Keeps the name, sets ExcelTemplatePath to the current directory, "/" and the name, and
    // starts its (idle) thread.
    explicit AExcelDoc(const std::string& templateName);
    ~AExcelDoc() override;

    // Opens the template in the calling thread; false after OpenWorkbook's message box.
    bool Open();

    std::string TemplateName;

protected:
    void Execute() override;
};
