#pragma once
// The firmware reprogramming window: lists the firmware versions of the firmware library, finds
// the one whose version index fits the connected device and, on the program button, starts the
// device's loader and sends the image block by block, each block acknowledged by the byte 0x11.
//
// Made per use by the main window's reprogramming command, shown modally and released when it
// closes. The transfer runs inside the program button's handler and lets pending window messages
// through after every block, which is how Cancel reaches it.

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/FirmwareImage.h"
#include "device/ADevice.h"
#include "platform/PeResources.h"

class QPainter;
class QStyleOptionViewItem;

class TForm6 : public QDialog {
    Q_OBJECT
public:
    // The most bytes an image may decode to.
    static constexpr std::size_t MaxImageSize = FirmwareImage::MaxSize;

    // versions and module stay the caller's (the main window's); module may be null when the
    // library could not be loaded.
    TForm6(QWidget* owner, ADevice* device, const std::vector<std::string>* versions,
           const platform::PeResources* module);

    // The number after the first lower-case 'i' up to the next '.'; without a '.', the
    // characters up to the last one but not the last one; 0 when they are not a number; -1 when
    // the text has no 'i' with a character after it (such a text fits nothing).
    static int VersionIndex(const std::string& text);

    // Handlers.
    void FormShow();
    void ListBox1DrawItem(QPainter* painter, const QStyleOptionViewItem& option, int index);
    void SpeedButton1Click();
    void Button1Click();

    // The text colour an item of the list is drawn in: the window-text colour for the version
    // that fits the device, the inactive-caption colour for every other.
    QColor ItemTextColor(int index) const;

    // Whether a transfer is running (a click on the program button then starts nothing).
    bool Transferring() const { return transferring_; }

    const std::vector<std::string>* Versions;
    const platform::PeResources* Module;
    ADevice* Device;
    std::string DeviceVersion;
    int MatchIndex = -1;
    std::string ResourceName;
    bool StopRequested = false;

    QListWidget* ListBox1;
    QToolButton* SpeedButton1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* StaticText1;
    QProgressBar* ProgressBar1;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The image of ResourceName, decoded and checked block by block, or nothing after a message
    // box that says why it cannot be sent.
    std::optional<std::vector<std::uint8_t>> LoadImage();
    void Log(const std::string& line);
    // The transfer of the program button, from the image's look-up to the window's close.
    void Transfer();
    // The list is made wide enough to show every version text whole.
    void FitListToVersions();

    bool transferring_ = false;
    bool closeAfterTransfer_ = false;
    bool shown_ = false;
};

extern TForm6* Form6;
