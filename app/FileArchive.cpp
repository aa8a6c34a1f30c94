#include "app/FileArchive.h"

#include <QCloseEvent>
#include <QDate>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/ReportProgress.h"
#include "device/ADpv.h"
#include "device/ALmr.h"
#include "link/ANet.h"
#include "platform/NumberText.h"
#include "reports/AExcelMan.h"

TForm5* Form5 = nullptr;

namespace {

constexpr const char* ArchiveCaption = "Чтение архива";

}  // namespace

TForm5::TForm5(std::string& commandLine, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      CommandLine(commandLine) {
    setObjectName("Form5");
    setWindowTitle(QString::fromUtf8("Обработка архива"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    QPalette face = Memo1->palette();
    face.setColor(QPalette::Base, palette().color(QPalette::Button));
    Memo1->setPalette(face);
    Memo1->setPlainText(QString::fromUtf8("Нет данных"));

    ProgressBar1 = MakeProgressBar(this, "ProgressBar1");
    ProgressBar2 = MakeProgressBar(this, "ProgressBar2");
    ProgressBar2->setTextVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(ProgressBar2);
    resize(360, 280);
    setFixedSize(size());
}

TForm5::~TForm5() {
    FormDestroy();
}

void TForm5::FormDestroy() {
    EndClock.reset();
    BeginClock.reset();
    // The device goes before the link and the settings it uses; the link is this window's own
    // unless the read released it already.
    device_.reset();
    Device = nullptr;
    if (ANet* link = link_.get(); link && ActiveNet == link)
        ReleaseActiveNet();
    if (settings_) {
        // In this mode "net.cfg" is only read.
        settings_->FileName.clear();
        settings_.reset();
        Settings = nullptr;
    }
}

std::int32_t TForm5::SerialOfHeader() const {
    return std::int32_t(std::uint32_t(Header[12]) | std::uint32_t(Header[13]) << 8 |
                        std::uint32_t(Header[14]) << 16 | std::uint32_t(Header[15]) << 24);
}

void TForm5::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
        // The pass waits for the activation; a desktop that leaves a freshly shown window
        // inactive (or none at all) would otherwise never start it.
        activateWindow();
    }
}

void TForm5::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The pass runs once the activation has been handled, not inside its delivery.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !passStarted_)
        QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TForm5::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    closed_ = true;
    if (!reading_)
        emit Closed();
}

void TForm5::CloseWindow() {
    closeRequested_ = true;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm5::FormShow() {
    // A settings file or catalogue that cannot be read is shown as the application shows an
    // error that no handler took, and the program ends.
    try {
        OpenArchive();
    } catch (const std::exception& e) {
        device_.reset();
        Device = nullptr;
        platform::MessageBox(e.what(), "", platform::MbOk);
        CloseWindow();
    }
}

void TForm5::OpenArchive() {
    settings_ = std::make_unique<ADeviceSet>("net.cfg");
    Settings = settings_.get();

    // The path: "-o" dropped, then the last double quote and the one before it.
    CommandLine.erase(0, std::min<std::size_t>(2, CommandLine.size()));
    for (int quote = 0; quote < 2; ++quote) {
        const auto at = CommandLine.rfind('"');
        if (at == std::string::npos) {
            CloseWindow();
            return;
        }
        CommandLine.erase(at, 1);
    }

    auto* file = new AFile(CommandLine);
    ActiveNet = file;
    link_ = file;
    std::copy(file->Header.begin(), file->Header.end(), Header.begin());
    if (file->Handle.GetState() == platform::SerialPort::State::Invalid) {
        CloseWindow();
        return;
    }
    if (KovrakOfHeader() != KovrakVersion) {
        platform::MessageBox(
            "Неправильная версия Kovrak:" + platform::FormatC("%5.3f", KovrakOfHeader() / 1000.0),
            platform::FormatC("%5.3f", KovrakVersion / 1000.0), platform::MbOk);
        CloseWindow();
        return;
    }
    // A kind that is none of the four names no cursor; such a file cannot be read.
    if (KindOfHeader() > AClock::Monthly) {
        platform::MessageBox("Неизвестный вид архива: " + std::to_string(KindOfHeader()),
                             ArchiveCaption, platform::MbOk);
        CloseWindow();
        return;
    }

    if (const std::string damage = HeaderDamage(file->Size()); !damage.empty()) {
        platform::MessageBox("Файл архива повреждён: " + damage, ArchiveCaption, platform::MbOk);
        CloseWindow();
        return;
    }

    DeviceGeneration = 1;
    EndClock = std::make_unique<AClock>(KindOfHeader());
    BeginClock = std::make_unique<AClock>(KindOfHeader());
    if (DeviceType() == 1) {
        device_ = std::make_unique<ALmr>(ActiveNet, Settings, "LmrGlobals.txt");
    } else if (DeviceType() == 0) {
        device_ = std::make_unique<ADpv>(ActiveNet, Settings, "DpvGlobals.txt");
    } else {
        platform::MessageBox("Неизвестное устройство:\r\n" + std::to_string(DeviceType()), "",
                             platform::MbOk);
        CloseWindow();
        return;
    }
    Device = device_.get();
    Memo1->clear();
    ShowArchiveInfo();
}

std::string TForm5::HeaderDamage(std::uint64_t fileSize) const {
    const int offset = Header[0];
    if (offset < AFile::HeaderSize)
        return "данные начинаются внутри заголовка (смещение " + std::to_string(offset) + ")";
    // Every record the header counts stands in the file; the last one may lack its unused byte.
    const std::uint64_t count = RecordCountOfHeader();
    const std::uint64_t recordsEnd = offset + (count == 0 ? 0 : count * AFile::RecordBytes - 1);
    if (fileSize < recordsEnd)
        return "в нём нет места для " + std::to_string(count) + " записей";
    const int minute = Header[4], hour = Header[5], day = Header[6], month = Header[7],
              year = Header[8];
    if (year > 99 || !QDate(2000 + year, month, day).isValid() || hour > 23 || minute > 59) {
        char date[48];
        std::snprintf(date, sizeof date, "%.2d.%.2d.%.2d %.2d:%.2d", day, month, year, hour,
                      minute);
        return std::string("дата последней записи ") + date + " не существует";
    }
    return std::string();
}

void TForm5::ShowArchiveInfo() {
    auto line = [this](const std::string& text) {
        Memo1->appendPlainText(QString::fromStdString(text));
    };
    line(std::string("Тип устройтсва:") + (DeviceType() == 1 ? "ЛМР-1" : "ДПВ5ЛС"));
    EndClock->Set(Header[8], Header[7], Header[6], Header[5], Header[4]);
    line("Тип архива:" + EndClock->KindName());
    // A file without records still shows its newest position as both ends.
    *BeginClock = *EndClock - std::max(0, int(RecordCountOfHeader()) - 1);
    line("Начало архива:" + BeginClock->Text(0));
    line("Конец архива:" + EndClock->Text(0));
    line("Длина архива:" + std::to_string(RecordCountOfHeader()));
    line("Номер схемы:" + std::to_string(Header[9]));
    line("Серийный номер:" + std::to_string(SerialOfHeader()));
    line(platform::FormatC("Версия ПО:%5.3f", FirmwareOfHeader() / 1000.0));
    line(platform::FormatC("Версия Kovrak:%3.1f", KovrakOfHeader() / 1000.0));
}

std::string TForm5::MakeReportName() const {
    if (!EndClock || !BeginClock)
        return std::string();
    char serial[16];
    std::snprintf(serial, sizeof serial, "%05d", SerialOfHeader());
    const std::string end = EndClock->Text(1);
    const std::string begin = BeginClock->Text(1);
    std::string name = serial + end + begin;
    const auto letter = name.find_last_of("thd");
    if (letter != std::string::npos)
        name[letter] = '-';
    else
        // The monthly positions carry no letter: the two are parted by the same '-'.
        name = serial + end + "-" + begin;
    return name + ".xls";
}

void TForm5::FormActivate() {
    // A window whose show failed has nothing to read; a later activation reads nothing again,
    // since the file's records are consumed by the first pass.
    if (!Device || !EndClock || passStarted_)
        return;
    passStarted_ = true;
    reading_ = true;
    try {
        ReadArchive();
    } catch (const std::exception& e) {
        platform::MessageBox(e.what(), "", platform::MbOk);
    }
    reading_ = false;
    // Closed during the pass: the pass has finished its report, the window may go now.
    if (closed_)
        emit Closed();
}

void TForm5::ReadArchive() {
    AClock cursor = *EndClock;
    const int count = RecordCountOfHeader();
    Device->ArchiveKind = std::uint8_t(cursor.Kind);
    Device->RecordCount = count;
    Device->ReportFileName = MakeReportName();

    Device->BeginArchiveRead(cursor, false, this);
    ProgressBar2->setValue(0);
    ProgressBar2->setRange(0, std::max(count, 1));
    ProgressBar1->setValue(0);
    ProgressBar1->setRange(0, std::max(count, 1));

    for (int i = 0; i < count; ++i) {
        setWindowTitle(QString::fromStdString(cursor.Text(0)));
        if (!Device->ReadArchiveRecord(cursor)) {
            platform::MessageBox("Операция прекращена", ArchiveCaption, platform::MbOk);
            break;
        }
        if (StopRequested) {
            platform::MessageBox("Операция прекращена пользователем", ArchiveCaption,
                                 platform::MbOk);
            break;
        }
        cursor.Prev();
        StepBar(ProgressBar1, 1);
        platform::ProcessMessages();
    }
    Device->EndArchiveRead();
}

bool TForm5::FormCloseQuery() {
    StopRequested = true;
    return true;
}

void TForm5::WMReportProgress(std::intptr_t wParam, std::intptr_t lParam) {
    ApplyReportProgress(ProgressBar2, wParam, lParam);
}

void TForm5::OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) {
    if (message != WM_REPORTPROGRESS)
        return;
    RunOnWindowThread(
        this, [wParam, lParam](TForm5* window) { window->WMReportProgress(wParam, lParam); });
}
