#include "app/TFormMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Arc.h"
#include "app/BusyCursor.h"
#include "app/Change.h"
#include "app/FamilyDevice.h"
#include "app/QtHooks.h"
#include "app/ServiceAccess.h"
#include "app/StartUp.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TSlaveID.h"
#include "app/WindowPlaces.h"
#include "app/updaterForm.h"
#include "link/AClient.h"
#include "link/AModem.h"
#include "link/AServer.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "platform/ProgramFolder.h"
#include "reports/AExcelDoc.h"

TFormMain* FormMain = nullptr;

namespace {

// Connect's kinds of link: the three interfaces and a connection the device opened.
constexpr int KindAccepted = 3;

constexpr unsigned ClientSettleMs = 4000;
constexpr unsigned AcceptSettleMs = 5000;
constexpr int ServerPollMs = 100;
// How often the first show looks at the window manager's frames, how long the frames must keep
// their places before the windows are left to the user, and how long it looks at most.
constexpr int FramePollMs = 20;
constexpr qint64 FramesQuietMs = 1000;
constexpr qint64 FramesWaitMs = 10000;

// The margins of the frame the window manager has put around a window, as the window system
// tells them now. The widget's own frame keeps the margins it read once, maybe while the window
// manager was still building the frame, until the window next moves; the window's margins are
// read again after every change the window system reports.
QMargins FrameMargins(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

QRect InsideFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle != nullptr ? handle->geometry() : window->geometry();
}

QRect CurrentFrame(const QWidget* window) {
    return InsideFrame(window).marginsAdded(FrameMargins(window));
}

// A frame half built reads smaller than the window inside it.
bool FrameWhole(const QWidget* window) {
    const QMargins margins = FrameMargins(window);
    return margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
           margins.bottom() >= 0;
}

// Puts a window's frame at a place and makes it as high as given; true when the window had to
// move or change. The window itself is placed inside the frame by the margins just read: a frame
// position would be turned into the window's by the margins the widget keeps.
bool PutFrame(QWidget* window, const QPoint& place, int frameHeight) {
    const QMargins margins = FrameMargins(window);
    const QRect inside = InsideFrame(window);
    const QRect wanted(place + QPoint(margins.left(), margins.top()),
                       QSize(inside.width(), frameHeight - margins.top() - margins.bottom()));
    if (wanted == inside)
        return false;
    window->setGeometry(wanted);
    return true;
}

// The firmware library's version texts: resources of this type, ids 1, 2, 3, ...
constexpr const char* VersionResourceType = "VERSION";
constexpr const char* FirmwareLibraryName = "updsrc.dll";

// Reads a request list (code page 1251), one command per line, CR LF or LF.
std::vector<std::string> ReadRequestList(const std::string& name) {
    const std::string path = platform::ResolveFileName(name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open file \"" + platform::ProgramFolder() + name +
                                 "\". No such file or directory");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(platform::Cp1251ToUtf8(line));
    }
    return lines;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

// Marks an exchange as running for the life of the scope; a close asked for meanwhile follows
// once the outermost scope has ended.
class TFormMain::BusyScope {
public:
    explicit BusyScope(TFormMain* window) : window_(window) { ++window_->busy_; }
    ~BusyScope() {
        if (--window_->busy_ == 0 && window_->closePending_)
            QTimer::singleShot(0, window_, [w = window_] { w->close(); });
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TFormMain* window_;
};

TFormMain::TFormMain(QWidget* owner) : QWidget(owner) {
    setObjectName("FormMain");
    setWindowTitle("Modbus Telkora  V5.30");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    BitBtn2 = MakeButton(this, "BitBtn2", "&СОЕДИНЕНИЕ");
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    SpeedButton1->setToolTip("ID Report");
    SpeedButton1->setProperty("Tag", 1);
    SpeedButton1->setEnabled(false);
    CheckBox1 = new QCheckBox("В &Цикле", this);
    CheckBox1->setObjectName("CheckBox1");
    BitBtn1 = MakeButton(this, "BitBtn1", "&Запрос");
    Button1 = MakeButton(this, "Button1", "&Настройки");
    Button2 = MakeButton(this, "Button2", "&Архив");
    Button5 = MakeButton(this, "Button5", "&Параметры");
    Button7 = MakeButton(this, "Button7", "&Журнал Событий");
    Button3 = MakeButton(this, "Button3", "Параметры &ДПВ5ЛС");
    Button3->setEnabled(false);
    Button6 = MakeButton(this, "Button6", "Перепрошивка");
    Button6->setVisible(false);
    Label3 = new QLabel("Сетевой адрес", this);
    Label3->setObjectName("Label3");
    Edit2 = new QLineEdit("0", this);
    Edit2->setObjectName("Edit2");
    UpDown1 = new TUpDown(this);
    UpDown1->setObjectName("UpDown1");
    UpDown1->SetRange(0, 100);
    UpDown1->SetAssociate(Edit2);
    Label4 = new QLabel("Номер телефона", this);
    Label4->setObjectName("Label4");
    Edit3 = new QLineEdit("19", this);
    Edit3->setObjectName("Edit3");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setVisible(false);
    Edit1->installEventFilter(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
        if (Memo1->document()->isEmpty())
            memoEmptyLine_ = false;  // cleared
    });
    ClientSocket1 = std::make_shared<platform::TcpSocket>();
    ClientSocket1->OnError = [this](int errorCode) { ClientSocketFailed(errorCode); };

    auto* commands = new QVBoxLayout;
    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(BitBtn2, 1);
    connectRow->addWidget(SpeedButton1);
    commands->addLayout(connectRow);
    commands->addWidget(CheckBox1);
    commands->addWidget(BitBtn1);
    commands->addSpacing(8);
    for (QPushButton* button : {Button1, Button2, Button5, Button7, Button3, Button6})
        commands->addWidget(button);
    commands->addSpacing(8);
    auto* fields = new QGridLayout;
    fields->addWidget(Label3, 0, 0, 1, 2);
    fields->addWidget(Edit2, 1, 0);
    fields->addWidget(UpDown1, 1, 1);
    fields->addWidget(Label4, 2, 0, 1, 2);
    fields->addWidget(Edit3, 3, 0, 1, 2);
    commands->addLayout(fields);
    commands->addWidget(Edit1);
    commands->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addLayout(commands);
    resize(560, 400);

    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(UpDown1, &TUpDown::Click, this, [this] { UpDown1Click(); });

    FormCreate();

    DeviceSet = std::make_unique<ADeviceSet>("net.cfg");
    // Connected only now: the form's own initial texts are not settings.
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(Edit3, &QLineEdit::textChanged, this, [this] { Edit3Exit(); });
    Edit3->setText(QString::fromStdString(DeviceSet->PhoneOrHost));
    Edit2->setText(QString::number(DeviceSet->SlaveAddress));
    FirmwareVersions.clear();
    listeningPort_ = ListeningPort(DeviceSet->PhoneOrHost);

    serverPoll_ = new QTimer(this);
    serverPoll_->setInterval(ServerPollMs);
    connect(serverPoll_, &QTimer::timeout, this, [this] { ServerSocketPoll(); });
}

TFormMain::~TFormMain() {
    if (!closed_)
        FormClose();
    FormDestroy();
    // A link may still hold the socket; its errors have nobody to go to now.
    ClientSocket1->OnError = nullptr;
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::FormCreate() {
    // The code itself is only compared, never shown.
    Edit1->setVisible(IsServiceCommandLine(CommandLine, ServiceAccessCode));
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // The exchange log, shown before this window, would otherwise open over it or hidden behind
    // it: it goes beside or below this window, and this window moves up when the desktop is too
    // low for both.
    placeLog_ = Form2 != nullptr && Form2->isVisible() && !Form2->testAttribute(Qt::WA_Moved);
    PlaceByFrames();
    // A window manager frames the windows only once they are shown, and a frame read while it is
    // being built tells wrong margins: places made from it put the log's title bar under this
    // window or a window beyond the screen. The windows are placed again by their frames as
    // the window system reports them, until both frames have kept their places for a while.
    framesKnown_ = new QTimer(this);
    framesKnown_->setInterval(FramePollMs);
    connect(framesKnown_, &QTimer::timeout, this,
            [this, waited = QElapsedTimer(), quiet = QElapsedTimer()]() mutable {
                if (!waited.isValid()) {
                    waited.start();
                    quiet.start();
                }
                if (!FrameWhole(this) || (PlacesLog() && !FrameWhole(Form2)) || PlaceByFrames())
                    quiet.start();
                if (quiet.elapsed() < FramesQuietMs && waited.elapsed() < FramesWaitMs)
                    return;
                framesKnown_->stop();
                framesKnown_->deleteLater();
                framesKnown_ = nullptr;
            });
    framesKnown_->start();
    FormShow();
}

bool TFormMain::PlacesLog() const {
    return placeLog_ && Form2 != nullptr && Form2->isVisible();
}

bool TFormMain::PlaceByFrames() {
    const QScreen* screen = this->screen();
    if (screen == nullptr)
        return false;
    const bool placeLog = PlacesLog();
    const QRect mainFrame = CurrentFrame(this);
    const QSize logFrame = placeLog ? CurrentFrame(Form2).size() : QSize();
    const WindowPlaces places =
        PlaceWindows(screen->availableGeometry(), mainFrame.size(), logFrame);
    bool moved = PutFrame(this, places.Main, mainFrame.height());
    if (placeLog)
        moved = PutFrame(Form2, places.Log, places.LogSize.height()) || moved;
    return moved;
}

void TFormMain::FormShow() {
    if (!ServerSocket.Open(listeningPort_)) {
        ShowApplicationError("Socket error: cannot listen on port " +
                             std::to_string(listeningPort_));
        return;
    }
    if (Form2 != nullptr)
        Form2->AddLine("Listen to " + std::to_string(ServerSocket.Port()) + " ...");
    serverPoll_->start();
    LoadFirmwareVersions();
}

void TFormMain::LoadFirmwareVersions() {
    UpdateModule.reset();
    const std::string path =
        platform::ResolveFileName(platform::ProgramFolder() + FirmwareLibraryName);
    if (!std::filesystem::exists(path))
        return;
    try {
        UpdateModule = std::make_unique<platform::PeResources>(path);
        const platform::PeResourceId type = platform::PeResourceId::Name(VersionResourceType);
        for (std::uint16_t id = 1; id != 0; ++id) {
            const auto resource = UpdateModule->Find(type, platform::PeResourceId::Id(id));
            if (!resource)
                break;
            // The text ends at its first zero byte; a longer one is cut.
            std::string text(resource->begin(), resource->end());
            text = text.substr(0, text.find('\0'));
            if (text.size() > MaxVersionText)
                text.resize(MaxVersionText);
            text = platform::Cp1251ToUtf8(text);
            FirmwareVersions.push_back(text);
            if (Form2 != nullptr)
                Form2->AddLine(text);
        }
    } catch (const platform::EPeFormatError& error) {
        // A damaged library: the versions read before the damage stay; without any, the
        // library counts as missing.
        if (Form2 != nullptr)
            Form2->AddLine(std::string(FirmwareLibraryName) + ": " + error.what());
        if (FirmwareVersions.empty())
            UpdateModule.reset();
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (closing_) {
        // Asked again while the release of the first close still runs.
        event->ignore();
        return;
    }
    if (Busy()) {
        // The running exchange still uses the link and the device: the window closes as soon
        // as it ends (a request loop ends after its pass).
        closePending_ = true;
        event->ignore();
        return;
    }
    closing_ = true;
    FormClose();
    closing_ = false;
    event->accept();
    emit Closed();
}

void TFormMain::FormClose() {
    if (closed_)
        return;
    closed_ = true;
    serverPoll_->stop();
    {
        // A modem hangs up when its link goes, which takes many seconds of waits: meanwhile the
        // busy cursor shows and the windows keep painting, but take no input.
        const BusyCursor cursor;
        const platform::SleepHook wait = platform::SetSleepHook({});
        platform::SetSleepHook([&wait](unsigned ms) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (wait)
                wait(ms);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
        ReleaseDevice();
        ReleaseActiveNet();
        platform::SetSleepHook(wait);
    }
    DeviceSet.reset();  // writes "net.cfg"
}

void TFormMain::FormDestroy() {
    FirmwareVersions.clear();
    UpdateModule.reset();
}

void TFormMain::ReleaseDevice() {
    LmrDevice = nullptr;
    DpvDevice = nullptr;
    CurrentFamily = DeviceFamily::Unknown;
    CurrentDevice.reset();
}

void TFormMain::AddMemoLine(const std::string& text) {
    // A text of several lines becomes several memo lines; a line break at its very end makes no
    // empty line.
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back() += c;
    }
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    for (const std::string& line : lines) {
        // A document without text may still hold one empty line of ours.
        const bool noLines = Memo1->document()->isEmpty() && !memoEmptyLine_;
        QTextCursor cursor(Memo1->document());
        cursor.movePosition(QTextCursor::End);
        if (!noLines)
            cursor.insertBlock();
        cursor.insertText(QString::fromStdString(line));
        if (noLines && line.empty())
            memoEmptyLine_ = true;
    }
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

void TFormMain::EnableDeviceControls(bool on) {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->property("Tag").toInt() != 0)
            child->setEnabled(on);
    }
    Button6->setVisible(on && DeviceGeneration == 3);
}

// ---- Connect ----

void TFormMain::BitBtn2Click() {
    if (Busy() || closed_)
        return;
    BusyScope busy(this);
    const BusyCursor cursor;
    try {
        Connect();
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
    }
}

bool TFormMain::BuildLink(int kind) {
    ALogSink* log = Form2;
    switch (kind) {
        case KindAccepted:
            ActiveNet = new AServer(&ServerSocket, DeviceSet.get(), log);
            return true;
        case InterfaceModem:
            ActiveNet = new AModem(DeviceSet.get(), log);
            return true;
        case InterfaceInternet: {
            // The device is reached as a client from now on: the listening socket goes for
            // the rest of the run.
            serverPoll_->stop();
            ServerSocket.Close();
            platform::ProcessMessages();
            if (ServerSocket.IsOpen())
                return false;
            const int port = platform::StrToInt(DeviceSet->PortPart());
            if (port < 0 || port > 65535) {
                // No socket takes such a port: the link logs that it could not connect.
                ActiveNet = new AClient(DeviceSet.get(), log);
            } else {
                ClientSocket1->SetAddress(DeviceSet->HostPart(), static_cast<std::uint16_t>(port));
                ActiveNet = new AClient(ClientSocket1, DeviceSet.get(), log);
            }
            platform::Sleep(ClientSettleMs);
            return true;
        }
        default:
            ActiveNet = new ANet(DeviceSet.get(), log);
            return true;
    }
}

void TFormMain::Connect() {
    int kind = DeviceSet->Interface;
    if (ServerSocket.ActiveConnections() > 0) {
        const std::shared_ptr<platform::TcpSocket> first = ServerSocket.Connection(0);
        if (first && first->IsActive())
            kind = KindAccepted;
    }
    const int attempts = kind == InterfaceInternet ? 3 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ReleaseDevice();
        ReleaseActiveNet();
        // Without a device its controls go off until an identification succeeds, also when
        // building the link or the device below raises an error.
        EnableDeviceControls(false);
        if (!BuildLink(kind))
            return;

        auto probe = std::make_unique<ADevice>(ActiveNet, DeviceSet.get(), ProbeCatalogue);
        if (!probe->ExecuteCommand("ReportSlaveID"))
            continue;

        const std::string product = probe->Head.Product;
        const DeviceChoice choice = ChooseDevice(product, probe->Head.Version);
        if (choice.Family == DeviceFamily::Unknown) {
            probe.reset();
            platform::MessageBox("Неизвестное устройство:\r\n" + product, "", platform::MbOk);
            EnableDeviceControls(false);
            return;
        }
        Button3->setEnabled(choice.Family == DeviceFamily::Flowmeter);
        DeviceGeneration = choice.Generation;
        probe.reset();
        FamilyDevice made = MakeFamilyDevice(choice, ActiveNet, DeviceSet.get());
        CurrentDevice = std::move(made.Device);
        LmrDevice = made.Lmr;
        DpvDevice = made.Dpv;
        CurrentFamily = choice.Family;
        break;
    }
    if (!CurrentDevice) {
        EnableDeviceControls(false);
        return;
    }
    if (CurrentDevice->ExecuteCommand("ReportSlaveID")) {
        EnableDeviceControls(true);
        AddMemoLine(CurrentDevice->ResultText);
    } else {
        ReleaseDevice();
        EnableDeviceControls(false);
    }
}

// ---- Request ----

namespace {

void ShowNoConnection() {
    platform::MessageBox("Отсутсвует соединение", "ЛМР-1", platform::MbOk);
}

}  // namespace

void TFormMain::BitBtn1Click() {
    if (Busy() || closed_ || !CurrentDevice)
        return;
    BusyScope busy(this);
    const BusyCursor cursor;
    ADevice* device = CurrentDevice.get();
    std::vector<std::string> lines;
    try {
        lines = ReadRequestList(device->RequestListFile);
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
        return;
    }
    try {
        for (;;) {
            Memo1->clear();
            bool lost = false;
            for (const std::string& line : lines) {
                if (line.empty())
                    continue;
                if (!device->ExecuteCommand(line)) {
                    const ANet* net = device->Net();
                    lost = net == nullptr || net->LastSendRefused();
                    break;
                }
                AddMemoLine(line + device->ResultText);
            }
            platform::ProcessMessages();
            if (!CheckBox1->isChecked() || closePending_)
                break;
            // A link that takes no request any more fails every pass at once: the loop would
            // spin and fill the exchange log without ever reaching the device.
            if (lost) {
                ShowNoConnection();
                break;
            }
        }
    } catch (const std::exception&) {
        ShowNoConnection();
    }
}

// ---- the other commands ----

void TFormMain::SpeedButton1Click() {
    if (Busy() || closed_ || !CurrentDevice)
        return;
    BusyScope busy(this);
    TSlaveID dialog(this);
    SlaveID = &dialog;
    dialog.exec();
    SlaveID = nullptr;
}

void TFormMain::Button1Click() {
    if (Busy() || closed_)
        return;
    BusyScope busy(this);
    {
        TForm1 dialog(this, DeviceSet.get());
        Form1 = &dialog;
        dialog.exec();
        Form1 = nullptr;
    }
    // Show what the dialog changed; the field handlers store the same values again.
    Edit2->setText(QString::number(DeviceSet->SlaveAddress));
    Edit3->setText(QString::fromStdString(DeviceSet->PhoneOrHost));
}

void TFormMain::Button2Click() {
    if (Busy() || closed_ || !CurrentDevice)
        return;
    if (Form3 == nullptr)
        return;
    {
        BusyScope busy(this);
        Form3->ShowModalFor(CurrentDevice.get());
    }
    // Whether or not an archive was read; the link has gone with the read, or stays until the
    // next Connect. The device controls keep their state: the commands find no device.
    if (DeviceSet && DeviceSet->DisconnectAfterArchive)
        ReleaseDevice();
}

void TFormMain::Button3Click() {
    if (Busy() || closed_ || !CurrentDevice)
        return;
    if (OKBottomDlg == nullptr)
        return;
    BusyScope busy(this);
    // The dialog works on the flowmeter view, null for a heat meter.
    OKBottomDlg->ShowModalFor(CurrentFamily == DeviceFamily::Flowmeter ? CurrentDevice.get()
                                                                       : nullptr);
}

void TFormMain::Button6Click() {
    if (Busy() || closed_ || !CurrentDevice)
        return;
    BusyScope busy(this);
    TForm6 window(this, CurrentDevice.get(), &FirmwareVersions, UpdateModule.get());
    Form6 = &window;
    window.exec();
    Form6 = nullptr;
}

void TFormMain::Button5Click() {
    if (Busy() || closed_ || !CurrentDevice || CurrentFamily == DeviceFamily::Unknown)
        return;
    BusyScope busy(this);
    const BusyCursor cursor;
    ADevice* device = CurrentDevice.get();
    const bool heatMeter = CurrentFamily == DeviceFamily::HeatMeter;
    const std::string templateName = device->Settings == nullptr ? std::string()
                                     : heatMeter ? device->Settings->LmrDetailTemplate
                                                 : device->Settings->DpvDetailTemplate;
    const std::vector<std::string> names = HeaderParamNames(CurrentFamily);
    try {
        AExcelDoc doc(templateName);
        AReportSink* const previousSink = device->ReportSink;
        device->ReportSink = &doc;
        // The sink goes back whatever the reading throws.
        struct RestoreSink {
            ADevice* device;
            AReportSink* sink;
            ~RestoreSink() { device->ReportSink = sink; }
        } restore{device, previousSink};

        doc.Open();
        platform::ProcessMessages();
        for (const std::string& name : names) {
            device->ExecuteCommand(name);
            platform::ProcessMessages();
        }
        doc.WriteRangeText("_Device", heatMeter ? "ЛМР-1" : "ДПВ5ЛС");
        doc.WriteRangeText("_Firmware", device->Head.Product);
        doc.WriteRangeInt("_SerialNo", static_cast<std::int32_t>(device->Head.SerialNumber));
        device->ExecuteCommand("Eeprom");
        platform::ProcessMessages();
        doc.SaveAndShow();
        doc.Terminate();
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
    }
}

void TFormMain::Button7Click() {
    if (Busy() || closed_ || !CurrentDevice)
        return;
    BusyScope busy(this);
    const BusyCursor cursor;
    try {
        CurrentDevice->ShowEventLog();
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
        return;
    }
    AddMemoLine(CurrentDevice->ResultText);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Edit1)
        return QWidget::eventFilter(watched, event);
    // A held key repeats as release and press pairs: only the key's own press and release
    // count, so that holding Enter does not write the service register again and again. A
    // release whose press went elsewhere (the Enter that answered the field's error box) is
    // not the user's word to this field.
    switch (event->type()) {
        case QEvent::KeyPress:
            if (const auto* key = static_cast<QKeyEvent*>(event); !key->isAutoRepeat())
                edit1PressedKey_ = key->key();
            break;
        case QEvent::KeyRelease:
            if (const auto* key = static_cast<QKeyEvent*>(event);
                !key->isAutoRepeat() && key->key() == edit1PressedKey_) {
                edit1PressedKey_ = 0;
                Edit1KeyUp(key->key());
            }
            break;
        case QEvent::FocusOut:
            edit1PressedKey_ = 0;
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::Edit1KeyUp(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    if (Busy() || closed_)
        return;
    BusyScope busy(this);
    const BusyCursor cursor;
    try {
        AWriteRequest request = ServiceWriteRequest(Edit1->text().toStdString());
        Connect();
        if (CurrentDevice)
            CurrentDevice->WriteRegisters(request);
        Connect();
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
    }
}

void TFormMain::Edit2Change() {
    if (DeviceSet)
        DeviceSet->SlaveAddress = SlaveAddressFromText(Edit2->text().toStdString());
}

void TFormMain::UpDown1Click() {
    if (DeviceSet)
        DeviceSet->SlaveAddress = static_cast<std::uint8_t>(UpDown1->Position());
}

void TFormMain::Edit3Exit() {
    if (DeviceSet)
        DeviceSet->PhoneOrHost = Edit3->text().toStdString();
}

// ---- the listening socket ----

void TFormMain::ServerSocketPoll() {
    // Nothing is taken while an exchange runs; a device that connected meanwhile is accepted
    // when it has ended.
    if (Busy() || closed_ || !ServerSocket.IsOpen())
        return;
    const int before = ServerSocket.ActiveConnections();
    const std::vector<std::shared_ptr<platform::TcpSocket>> fresh = ServerSocket.Poll();
    const int dropped = before + static_cast<int>(fresh.size()) - ServerSocket.ActiveConnections();
    for (int i = 0; i < dropped; ++i)
        ServerSocketClientDisconnect();
    for (const auto& socket : fresh) {
        if (closed_ || !ServerSocket.IsOpen())
            break;
        ServerSocketAccept(socket);
    }
}

void TFormMain::ServerSocketAccept(const std::shared_ptr<platform::TcpSocket>& socket) {
    if (Busy() || closed_)
        return;
    BusyScope busy(this);
    const BusyCursor cursor;
    if (Form2 != nullptr)
        Form2->AddLine("Connect to:" + (socket ? socket->RemoteAddress() : std::string()));
    platform::Sleep(AcceptSettleMs);
    try {
        Connect();
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
    }
}

void TFormMain::ServerSocketClientDisconnect() {
    if (Form2 != nullptr)
        Form2->AddLine("Listen to " + std::to_string(ServerSocket.Port()) + " ...");
}

void TFormMain::ClientSocketFailed(int errorCode) {
    if (QThread::currentThread() != thread()) {
        // Queued on this window: dropped if the window goes first.
        QMetaObject::invokeMethod(
            this, [this, errorCode] { ClientSocketFailed(errorCode); }, Qt::QueuedConnection);
        return;
    }
    int code = errorCode;
    ClientSocket1Error(code);
}

void TFormMain::ClientSocket1Error(int& errorCode) {
    // A device that is off or out of reach is the everyday case: the link logs that it could
    // not connect, and Connect tries again.
    if (errorCode == platform::TcpSocket::ErrorRefused ||
        errorCode == platform::TcpSocket::ErrorTimedOut) {
        errorCode = 0;
        return;
    }
    if (errorCode != 0)
        ShowApplicationError("Socket error: " + platform::TcpSocket::ErrorText(errorCode) + " (" +
                             std::to_string(errorCode) + ")");
}
