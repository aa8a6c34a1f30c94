#pragma once
// The main window: the settings object for the whole run, the listening TCP socket, Connect
// (link of the configured interface or of an accepted connection, identification, family,
// generation and catalogue), Request (the request-list loop) and the other commands on the
// connected device.
//
// Every exchange runs on the window thread and pumps pending messages while it waits. A command
// started from those messages must not release the link or device of the running exchange, so
// while one runs the commands ignore their buttons (see Busy()), the listening socket accepts
// nothing new, and a close request waits until the exchange has ended.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceChoice.h"
#include "app/TUpDown.h"
#include "device/ADevice.h"
#include "link/ADeviceSet.h"
#include "platform/PeResources.h"
#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

class ALmr;
class ADpv;

class TFormMain : public QWidget {
    Q_OBJECT
public:
    // Builds the settings from "net.cfg" in the program's folder (ESettingsError escapes: the
    // program cannot start without them).
    explicit TFormMain(QWidget* owner = nullptr);
    ~TFormMain() override;

    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();

    void BitBtn2Click();  // Connect
    void BitBtn1Click();  // Request
    void EnableDeviceControls(bool on);
    void LoadFirmwareVersions();

    void SpeedButton1Click();  // identification dialog
    void Button1Click();       // settings dialog
    void Button2Click();       // archive-read dialog
    void Button3Click();       // flowmeter parameter change
    void Button5Click();       // parameter workbook
    void Button6Click();       // reprogramming
    void Button7Click();       // event log
    void Edit1KeyUp(int key);  // service field
    void Edit2Change();
    void UpDown1Click();
    void Edit3Exit();

    // Socket events of the listening socket.
    void ServerSocketAccept(const std::shared_ptr<platform::TcpSocket>& socket);
    void ServerSocketClientDisconnect();
    // The client socket failed with this code. A refusal or a time-out is set to 0 and shows
    // nothing (the exchange log tells the user); any other code is shown as a socket error.
    void ClientSocket1Error(int& errorCode);

    // Releases the current device; the three device pointers become null.
    void ReleaseDevice();
    // An exchange with the device is running (a command's handler is on the stack).
    bool Busy() const { return busy_ > 0; }
    std::uint16_t ListeningPortNumber() const { return listeningPort_; }

    std::unique_ptr<ADeviceSet> DeviceSet;
    std::vector<std::string> FirmwareVersions;
    std::unique_ptr<platform::PeResources> UpdateModule;  // null when the library failed
    std::unique_ptr<ADevice> CurrentDevice;
    ALmr* LmrDevice = nullptr;
    ADpv* DpvDevice = nullptr;
    DeviceFamily CurrentFamily = DeviceFamily::Unknown;

    QPushButton* BitBtn2;
    QToolButton* SpeedButton1;
    QCheckBox* CheckBox1;
    QPushButton* BitBtn1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button5;
    QPushButton* Button7;
    QPushButton* Button3;
    QPushButton* Button6;
    QLabel* Label3;
    QLineEdit* Edit2;
    TUpDown* UpDown1;
    QLabel* Label4;
    QLineEdit* Edit3;
    QLineEdit* Edit1;
    QPlainTextEdit* Memo1;
    std::shared_ptr<platform::TcpSocket> ClientSocket1;
    platform::TcpListener ServerSocket;

    // The longest version text taken from the firmware library; longer ones are cut.
    static constexpr std::size_t MaxVersionText = 51;

signals:
    // The window has closed and released everything; the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BusyScope;
    void Connect();
    // Adds a text as the memo's next lines, as the class library's memo lines take it.
    void AddMemoLine(const std::string& text);
    void ServerSocketPoll();
    // Places this window and the exchange log by their frames as they are known now; true when
    // a window had to move.
    bool PlaceByFrames();
    // The first show places the exchange log too, and it is still shown.
    bool PlacesLog() const;
    // The client socket's error report, from whatever thread met the error; the event runs on
    // the window thread.
    void ClientSocketFailed(int errorCode);
    // Builds the link of one Connect attempt into ActiveNet; false when Connect must end.
    bool BuildLink(int kind);

    int busy_ = 0;
    bool closePending_ = false;
    bool shown_ = false;
    bool closed_ = false;
    bool closing_ = false;        // a close is releasing the device and the link
    bool memoEmptyLine_ = false;  // the result memo holds one empty line and nothing else
    int edit1PressedKey_ = 0;     // the key pressed in the service field and not yet released
    std::uint16_t listeningPort_ = DefaultListeningPort;
    QTimer* serverPoll_;
    QTimer* framesKnown_ = nullptr;  // waits after the first show for the window manager's frames
    bool placeLog_ = false;          // the first show places the exchange log too
};

extern TFormMain* FormMain;
