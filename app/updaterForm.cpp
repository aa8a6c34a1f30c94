#include "app/updaterForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <exception>

#include "app/FirmwareImage.h"
#include "link/ACOMSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"

TForm6* Form6 = nullptr;

namespace {

constexpr const char* WarningText =
    "Загружаемая версия ПО может негативно повлиять на работу прибора";
constexpr const char* NoFitText = "Не найдена подходящяя прошивка";
constexpr const char* StoppedText = "Неожиданная остановка перепрограммирования";
constexpr const char* RejectedText =
    "Прибор не принял прошивку: перепрограммирование не завершено.\n"
    "Прибор остался в загрузчике, его нужно перепрограммировать.";
constexpr const char* ErrorCaption = "Ошибка";
constexpr std::uint8_t Acknowledge = 0x11;
// Counts rejections in a row: an acknowledged block sets the count back to zero, and the fourth
// refusal of the same block ends the loop.
constexpr int RejectionsAllowed = 4;
constexpr unsigned LoaderStartMs = 4000;

// The list's items are drawn by the window's own drawing handler.
class ItemDrawer : public QStyledItemDelegate {
public:
    explicit ItemDrawer(TForm6* form) : QStyledItemDelegate(form), form_(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        form_->ListBox1DrawItem(painter, option, index.row());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 16));
        return size;
    }

private:
    TForm6* form_;
};

// Keeps the link's protocol and puts it back on every way out of the transfer, so that no other
// exchange of the program ever sees the raw protocol.
class ProtocolGuard {
public:
    explicit ProtocolGuard(ACOMSet* settings) : settings_(settings) {
        if (settings_) {
            kept_ = settings_->Protocol;
            settings_->Protocol = ProtocolRaw;
        }
    }
    ~ProtocolGuard() {
        if (settings_)
            settings_->Protocol = kept_;
    }
    ProtocolGuard(const ProtocolGuard&) = delete;
    ProtocolGuard& operator=(const ProtocolGuard&) = delete;

private:
    ACOMSet* settings_;
    std::uint8_t kept_ = ProtocolRTU;
};

}  // namespace

// The device, the version list and the module are kept as plain pointers and must outlive their
// use here. Each may be null: without a device no transfer starts, without versions nothing
// matches, and without a module the image counts as not found.
TForm6::TForm6(QWidget* owner, ADevice* device, const std::vector<std::string>* versions,
               const platform::PeResources* module)
    : QDialog(owner), Versions(versions), Module(module), Device(device) {
    setObjectName("Form6");
    setWindowTitle(QString::fromUtf8("Перепрограммирование ПО"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    if (Device)
        DeviceVersion = Device->Head.VersionText;
    StopRequested = false;

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    // The view does not take ownership of a delegate; its parent, this form, deletes it.
    ListBox1->setItemDelegate(new ItemDrawer(this));
    ListBox1->addItem(QString());  // the empty item of the design, dropped at the show

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    SpeedButton1->setIconSize(QSize(32, 32));
    SpeedButton1->setEnabled(false);

    Label1 = new QLabel(QString::fromUtf8(WarningText), this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    Label1->setStyleSheet("color: red;");
    Label1->setVisible(false);

    Label2 = new QLabel(QString::fromUtf8("Версия ПО в приборе"), this);
    Label2->setObjectName("Label2");
    StaticText1 = new QLabel(this);
    StaticText1->setObjectName("StaticText1");
    StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    Button1 = new QPushButton(QString::fromUtf8("Отмена"), this);
    Button1->setObjectName("Button1");
    Button1->setAutoDefault(false);

    auto* side = new QVBoxLayout;
    side->addWidget(Label2);
    side->addWidget(StaticText1);
    side->addStretch();
    side->addWidget(SpeedButton1, 0, Qt::AlignHCenter);
    auto* top = new QHBoxLayout;
    top->addWidget(ListBox1, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Button1, 0, Qt::AlignRight);

    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// Reads the number after the first 'i' up to the next dot: "i35.2" gives 35. Without a dot the
// last character is left out, so "i35x" also gives 35. The result is -1 when there is no 'i' or
// nothing follows it, and 0 when the text between is not a number.
int TForm6::VersionIndex(const std::string& text) {
    const auto i = text.find('i');
    if (i == std::string::npos || i + 1 >= text.size())
        return -1;
    const auto dot = text.find('.', i + 1);
    const std::string digits = dot == std::string::npos ? text.substr(i + 1, text.size() - i - 2)
                                                        : text.substr(i + 1, dot - i - 1);
    return platform::StrToIntDef(digits, 0);
}

void TForm6::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt can send a show event again, as when a minimised window is restored; the flag keeps that
    // from refilling the list and choosing the match anew.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TForm6::FormShow() {
    ListBox1->clear();
    if (Versions)
        for (const auto& text : *Versions)
            ListBox1->addItem(QString::fromStdString(text));
    StaticText1->setText(QString::fromStdString(DeviceVersion));
    FitListToVersions();

    const int x = VersionIndex(DeviceVersion);
    MatchIndex = -1;
    if (x >= 0 && Versions)
        for (std::size_t k = 0; k < Versions->size(); ++k)
            if (VersionIndex((*Versions)[k]) == x) {
                MatchIndex = int(k);
                break;
            }
    if (MatchIndex < 0) {
        Label1->setText(QString::fromUtf8(NoFitText));
        Label1->setVisible(true);
        SpeedButton1->setEnabled(false);
        return;
    }
    if ((*Versions)[std::size_t(MatchIndex)].find("FORCE") != std::string::npos)
        Label1->setVisible(true);
    SpeedButton1->setEnabled(true);
    ResourceName = "RCDATA_" + std::to_string(x - 31);
}

void TForm6::FitListToVersions() {
    // Each item is drawn 2 pixels in from its left edge and keeps a few pixels free on its right;
    // room is kept for the vertical scroll bar of a long list.
    int widest = 0;
    for (int k = 0; k < ListBox1->count(); ++k)
        widest =
            std::max(widest, ListBox1->fontMetrics().horizontalAdvance(ListBox1->item(k)->text()));
    int width = widest + 2 + 4 + 2 * ListBox1->frameWidth() +
                ListBox1->verticalScrollBar()->sizeHint().width();
    // A text wider than the screen leaves the list its horizontal scroll bar instead.
    if (const QScreen* place = screen())
        width = std::min(width, place->availableGeometry().width() * 2 / 3);
    ListBox1->setMinimumWidth(width);
    adjustSize();
}

QColor TForm6::ItemTextColor(int index) const {
    // The inactive-caption colour of the classic desktop scheme.
    return index == MatchIndex ? palette().color(QPalette::WindowText) : QColor(0x80, 0x80, 0x80);
}

void TForm6::ListBox1DrawItem(QPainter* painter, const QStyleOptionViewItem& option, int index) {
    painter->save();
    painter->setPen(Qt::black);
    const bool selected = option.state & QStyle::State_Selected;
    // A selected item keeps a plain menu background instead of the selection colour.
    const QColor brush =
        selected ? palette().color(QPalette::Button) : palette().color(QPalette::Base);
    painter->fillRect(option.rect, brush);
    painter->setPen(ItemTextColor(index));
    const QListWidgetItem* item = ListBox1->item(index);
    const QRect text = option.rect.adjusted(2, 2, 0, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      item ? item->text() : QString());
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.rect = option.rect;
        focus.state = option.state;
        focus.backgroundColor = brush;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, ListBox1);
    }
    painter->restore();
}

void TForm6::Log(const std::string& line) {
    if (Device && Device->Net())
        Device->Net()->Log(line);
}

std::optional<std::vector<std::uint8_t>> TForm6::LoadImage() {
    FirmwareImage image = DecodeFirmwareImage(Module, ResourceName);
    if (!image.Problem.empty()) {
        platform::MessageBox(image.Problem, ErrorCaption, platform::MbOk);
        return std::nullopt;
    }
    return std::move(image.Bytes);
}

void TForm6::SpeedButton1Click() {
    // Links that let window messages through while they wait could otherwise start a second
    // transfer inside this one.
    if (transferring_ || !Device)
        return;
    // One start per opening of the window: a start that ends with the window still open leaves
    // the device in its loader (or found no image to send), and a second loader start then
    // could never transfer.
    SpeedButton1->setEnabled(false);
    transferring_ = true;
    try {
        Transfer();
    } catch (const std::exception& e) {
        transferring_ = false;
        platform::MessageBox(e.what(), ErrorCaption, platform::MbOk);
    }
}

void TForm6::Transfer() {
    const auto image = LoadImage();
    if (!image) {
        transferring_ = false;
        return;
    }

    // Four rejections in a row of one block.
    bool rejected = false;
    Device->StartReprogramming();
    {
        ANet* net = Device->Net();
        ProtocolGuard raw(net ? net->Settings : nullptr);
        platform::Sleep(LoaderStartMs);

        const std::vector<std::uint8_t>& bytes = *image;
        std::size_t offset = 0;
        std::size_t acknowledged = 0;
        int rejections = 0;
        while (offset < bytes.size() && !StopRequested) {
            const std::size_t length = std::size_t(bytes[offset] << 8 | bytes[offset + 1]) + 2;
            std::uint8_t answer[2] = {0, 0};
            if (!Device->RawTransaction(bytes.data() + offset, int(length), answer,
                                        sizeof answer)) {
                Log("Нет ответа");
                StopRequested = true;
                break;
            }
            Log("RD:" + std::to_string(answer[1]));
            if (answer[1] == Acknowledge) {
                acknowledged += length;
                rejections = 0;
                offset += length;
            } else if (++rejections >= RejectionsAllowed) {
                Log("Внутр. ошибка");
                rejected = true;
                break;
            }
            ProgressBar1->setValue(int(acknowledged * 100 / bytes.size()));
            platform::ProcessMessages();
        }
    }
    transferring_ = false;

    if (StopRequested || rejected) {
        // The device holds part of an image: the user must know, and the window stays.
        platform::MessageBox(rejected ? RejectedText : StoppedText, ErrorCaption, platform::MbOk);
        // Cancel, or a close by the frame during the transfer, closes the window now.
        if (closeAfterTransfer_)
            done(QDialog::Rejected);
        return;
    }
    done(QDialog::Accepted);
}

void TForm6::Button1Click() {
    StopRequested = true;
    if (transferring_)
        closeAfterTransfer_ = true;  // the transfer ends before its next block, then closes
    else
        done(QDialog::Rejected);
}

void TForm6::reject() {
    // The Escape key is Cancel's.
    Button1Click();
}

void TForm6::closeEvent(QCloseEvent* event) {
    // A close by the frame does not stop a running transfer; the window closes after it.
    if (transferring_) {
        closeAfterTransfer_ = true;
        event->ignore();
        return;
    }
    // For a visible dialog Qt's handler calls reject(), so an idle close by the frame ends as
    // Cancel does.
    QDialog::closeEvent(event);
}
