/*
 * Collects text reports as code page 1251 bytes and commits them as a group. A failed commit does
 * not stop the others; the failed paths travel together in one exception.
 */
#include "reports/ATextReportFile.h"

#include <vector>

#include "device/AClock.h"
#include "platform/Cp1251.h"

namespace {

std::string JoinedMessages(const std::vector<std::string>& fileNames) {
    std::string text;
    // The line break goes before every name but the first, so the message has no trailing one.
    for (const std::string& name : fileNames)
        text += (text.empty() ? "" : "\r\n") + std::string("Cannot create file ") + name;
    return text;
}

std::string PathIn(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

EFCreateError::EFCreateError(const std::vector<std::string>& fileNames)
    : std::runtime_error(JoinedMessages(fileNames)), FileNames(fileNames) {}

ATextReportFile::ATextReportFile(const std::string& folder, const std::string& name)
    : file_(PathIn(folder, name)) {}

void ATextReportFile::Write(const std::string& utf8) {
    file_.Write(platform::Utf8ToCp1251(utf8));
}

bool ATextReportFile::Commit() {
    return file_.Commit();
}

void CommitTextReports(std::initializer_list<ATextReportFile*> reports) {
    std::vector<std::string> failed;
    for (ATextReportFile* report : reports) {
        // A failure is only noted here and thrown after the loop, so the reports behind it still
        // get their commit.
        if (!report->Commit())
            failed.push_back(report->Path());
    }
    if (!failed.empty())
        throw EFCreateError(failed);
}

std::string TextReportPrefix(const AClock& position) {
    return position.Text(0);
}
