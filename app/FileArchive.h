#pragma once
// The archive-file window: turns a recorded archive file named on the command line into an
// archive report without a live device. The show reads the settings, opens the file through the
// archive-file link, checks its header, builds the family device the header names and lists a
// summary of the header; the first activation reads the archive through the device's archive
// operations exactly as the archive-read dialog does for a live device.
//
// In archive-file mode this is the program's only window: closing it ends the program.

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/AClock.h"
#include "device/ADevice.h"
#include "link/ADeviceSet.h"
#include "link/AFile.h"
#include "platform/Hooks.h"

class TForm5 : public QWidget, public platform::MessageTarget {
    Q_OBJECT
public:
    // The only Kovrak version the window reads, in thousandths.
    static constexpr std::uint16_t KovrakVersion = 1100;

    // commandLine is the program's command line without its own name ("-o" and the quoted
    // path); the show takes the path out of it in place.
    explicit TForm5(std::string& commandLine, QWidget* parent = nullptr);
    ~TForm5() override;

    // Handlers.
    void FormShow();
    void FormActivate();
    // Always allows the close; a running pass ends after its current record.
    bool FormCloseQuery();
    void FormDestroy();
    void WMReportProgress(std::intptr_t wParam, std::intptr_t lParam);
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override;

    // Own operations.
    void ShowArchiveInfo();
    void ReadArchive();
    std::string MakeReportName() const;

    // Whether the show found the file unusable and asked the window to close.
    bool CloseRequested() const { return closeRequested_; }

    // Header fields, as the archive-file link read them.
    std::uint8_t DeviceType() const { return Header[1]; }
    std::uint8_t KindOfHeader() const { return Header[2] >> 4; }
    std::uint16_t RecordCountOfHeader() const {
        return std::uint16_t(Header[10] | Header[11] << 8);
    }
    std::int32_t SerialOfHeader() const;
    std::uint16_t FirmwareOfHeader() const { return std::uint16_t(Header[16] | Header[17] << 8); }
    std::uint16_t KovrakOfHeader() const { return std::uint16_t(Header[18] | Header[19] << 8); }

    std::string& CommandLine;
    // Built at the show; never written back to its file.
    ADeviceSet* Settings = nullptr;
    std::array<std::uint8_t, AFile::HeaderSize> Header{};
    std::unique_ptr<AClock> EndClock;
    std::unique_ptr<AClock> BeginClock;
    // The family device built for the file; null when none was built.
    ADevice* Device = nullptr;
    bool StopRequested = false;

    QPlainTextEdit* Memo1;
    QProgressBar* ProgressBar1;
    QProgressBar* ProgressBar2;

signals:
    // The window has closed and no pass runs any more (a close during the pass waits for its
    // end): the window may go, and with it the program.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Ends the window once the show has returned.
    void CloseWindow();
    // The show's steps: settings, link, header checks, device, summary.
    void OpenArchive();
    // Why a file of this length cannot hold what its header says (data that would start inside
    // the header, more records than the file holds, a newest record's date that is no date), in
    // the words of the message; empty for a sound header.
    std::string HeaderDamage(std::uint64_t fileSize) const;

    std::unique_ptr<ADeviceSet> settings_;
    std::unique_ptr<ADevice> device_;
    ANetRef link_;  // the archive-file link this window built
    bool shown_ = false;
    bool passStarted_ = false;
    bool reading_ = false;
    bool closed_ = false;
    bool closeRequested_ = false;
};

extern TForm5* Form5;
