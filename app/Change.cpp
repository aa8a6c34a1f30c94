#include "app/Change.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/BusyCursor.h"
#include "app/DialogSize.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"

TOKBottomDlg* OKBottomDlg = nullptr;

namespace {

constexpr const char* FailedText = "Operation failed";
constexpr const char* ErrorCaption = "Ошибка";
constexpr const char* NoConnectionText = "Невозможно выполнить операцию\nНет соединения";
constexpr const char* NoModeText = "Режим накопления архива не выбран";

// Controls that belong to generation 0 only carry the tag 1.
void Tag(QWidget* widget, int tag) {
    widget->setProperty("Tag", tag);
}

QFrame* Bevel(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    return frame;
}

// An error the class library would show through the application's own error display.
void ShowError(const std::exception& e) {
    platform::MessageBox(e.what(), "", platform::MbOk);
}

}  // namespace

TAddressUpDown::TAddressUpDown(QLineEdit* edit, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), edit_(edit), min_(minimum), max_(maximum), position_(minimum) {
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    for (auto* b : {up, down}) {
        b->setAutoRepeat(true);
        b->setFixedSize(16, 11);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up);
    layout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this] { Step(true); });
    connect(down, &QToolButton::clicked, this, [this] { Step(false); });
}

// The text counts before the stored position, so a number typed by hand is the start of the next
// step. Text that is not a number falls back on the last position set: after SetPosition(1), the
// text "abc" gives 1.
int TAddressUpDown::Position() const {
    int value = 0;
    if (edit_ && platform::TryStrToInt(edit_->text().toStdString(), value))
        return std::clamp(value, min_, max_);
    return position_;
}

void TAddressUpDown::SetPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    if (edit_)
        edit_->setText(QString::number(position_));
}

// SetPosition clamps the result, so with the range 0 to 255 a step up from 255 stays at 255.
void TAddressUpDown::Step(bool up) {
    SetPosition(Position() + (up ? 1 : -1));
}

TOKBottomDlg::TOKBottomDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("OKBottomDlg");
    setWindowTitle(QString::fromUtf8("Изменение параметров прибора"));

    Bevel1 = Bevel(this, "Bevel1");
    Label1 = new QLabel(QString::fromUtf8("Скорость обмена (бод)"), this);
    Label1->setObjectName("Label1");
    Label3 = new QLabel(QString::fromUtf8("Сетевой адрес"), this);
    Label3->setObjectName("Label3");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(false);
    ComboBox1->addItems({"1200", "2400", "4800", "9600", "14400", "19200", "28800"});
    Edit2 = new QLineEdit("1", this);
    Edit2->setObjectName("Edit2");
    UpDown1 = new TAddressUpDown(Edit2, 0, 255, this);
    UpDown1->setObjectName("UpDown1");
    UpDown1->SetPosition(1);
    OKBtn = new QPushButton(QString::fromUtf8("Запись"), this);
    OKBtn->setObjectName("OKBtn");

    Bevel2 = Bevel(this, "Bevel2");
    Label2 = new QLabel(QString::fromUtf8("Установка текущего времени"), this);
    Label2->setObjectName("Label2");
    DateTimePicker1 = new QDateEdit(this);
    DateTimePicker1->setObjectName("DateTimePicker1");
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat("dd.MM.yyyy");
    DateTimePicker2 = new QTimeEdit(this);
    DateTimePicker2->setObjectName("DateTimePicker2");
    DateTimePicker2->setDisplayFormat("HH:mm:ss");
    Button1 = new QPushButton(QString::fromUtf8("Запись"), this);
    Button1->setObjectName("Button1");

    RadioGroup1 = new QGroupBox(QString::fromUtf8("Режим накопления архива"), this);
    RadioGroup1->setObjectName("RadioGroup1");
    RadioGroup1Hourly = new QRadioButton(QString::fromUtf8("Часовой"), RadioGroup1);
    RadioGroup1Daily = new QRadioButton(QString::fromUtf8("Суточный"), RadioGroup1);
    modes_ = new QButtonGroup(this);
    modes_->addButton(RadioGroup1Hourly, 0);
    modes_->addButton(RadioGroup1Daily, 1);
    auto* modes = new QVBoxLayout(RadioGroup1);
    modes->addWidget(RadioGroup1Hourly);
    modes->addWidget(RadioGroup1Daily);
    Button2 = new QPushButton(QString::fromUtf8("Запись"), this);
    Button2->setObjectName("Button2");

    CancelBtn = new QPushButton(QString::fromUtf8("Отмена"), this);
    CancelBtn->setObjectName("CancelBtn");

    for (QWidget* w : std::initializer_list<QWidget*>{Bevel1, Label1, Label3, ComboBox1, Edit2,
                                                      UpDown1, OKBtn, RadioGroup1, Button2})
        Tag(w, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{Bevel2, Label2, DateTimePicker1,
                                                      DateTimePicker2, Button1, CancelBtn})
        Tag(w, 0);
    OKBtn->setDefault(true);

    // The link group.
    auto* link = new QGridLayout(Bevel1);
    link->addWidget(Label3, 0, 0);
    auto* address = new QHBoxLayout;
    address->setSpacing(0);
    address->addWidget(Edit2);
    address->addWidget(UpDown1);
    link->addLayout(address, 1, 0);
    link->addWidget(Label1, 0, 1);
    link->addWidget(ComboBox1, 1, 1);
    link->addWidget(OKBtn, 1, 2);
    // The clock group.
    auto* clock = new QGridLayout(Bevel2);
    clock->addWidget(Label2, 0, 0, 1, 3);
    clock->addWidget(DateTimePicker1, 1, 0);
    clock->addWidget(DateTimePicker2, 1, 1);
    clock->addWidget(Button1, 1, 2);
    auto* mode = new QHBoxLayout;
    mode->addWidget(RadioGroup1, 1);
    mode->addWidget(Button2, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Bevel1);
    layout->addWidget(Bevel2);
    layout->addLayout(mode);
    layout->addWidget(CancelBtn, 0, Qt::AlignRight);
    KeepDialogSize(*this, {windowTitle()});

    connect(OKBtn, &QPushButton::clicked, this,
            [this] { WriteAndClose(&TOKBottomDlg::OKBtnClick); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { WriteAndClose(&TOKBottomDlg::Button1Click); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { WriteAndClose(&TOKBottomDlg::Button2Click); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

int TOKBottomDlg::ShowModalFor(ADevice* flowmeter) {
    DpvDevice = flowmeter;
    return exec();
}

void TOKBottomDlg::FitAndCentre() {
    // The layout takes the controls just hidden or shown into account first.
    layout()->activate();
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TOKBottomDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window system shows the dialog again when it is restored from minimized; only a show
    // by the program reads the device.
    if (!event->spontaneous()) {
        FormShow();
        // The show decides which controls the device's generation gets.
        FitAndCentre();
    }
    // The clock pickers are filled on activation; a desktop that leaves a new window inactive
    // would otherwise offer the design's date for the clock write.
    activateWindow();
}

void TOKBottomDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The event comes both when the window gains and when it loses activation. Only a gain refills
    // the clock pickers, which also happens on a return from another window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

int TOKBottomDlg::ArchiveModeIndex() const {
    return modes_->checkedId();
}

void TOKBottomDlg::SetArchiveModeIndex(int index) {
    if (QAbstractButton* b = modes_->button(index)) {
        b->setChecked(true);
        return;
    }
    // A mode the list does not offer selects nothing.
    modes_->setExclusive(false);
    for (QAbstractButton* b : modes_->buttons())
        b->setChecked(false);
    modes_->setExclusive(true);
}

void TOKBottomDlg::FormShow() {
    // The generation-0 controls come back for a later device of generation 0.
    const bool generation0 = DeviceGeneration == 0;
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("Tag").toInt() != 0)
            w->setVisible(generation0);
    if (!generation0 || !DpvDevice)
        return;

    bool ok = false;
    try {
        ok = DpvDevice->ExecuteCommand("No");
    } catch (const std::exception&) {
        platform::MessageBox(NoConnectionText, ErrorCaption, platform::MbOkCancel);
        return;
    }
    if (!ok) {
        // Closed at once, without a message; the show has to end first.
        QMetaObject::invokeMethod(
            this, [this] { reject(); }, Qt::QueuedConnection);
        return;
    }
    const std::uint16_t v = DpvDevice->WordValue();
    Edit2->setText(QString::number(v & 0xFF));
    baudIndexRead_ = v >> 8;
    ComboBox1->setCurrentIndex(baudIndexRead_ < ComboBox1->count() ? baudIndexRead_ : -1);

    // A failed read leaves the views with an earlier value: that is no mode of the device.
    bool modeRead = false;
    try {
        modeRead = DpvDevice->ExecuteCommand("aoption");
    } catch (const std::exception&) {
    }
    SetArchiveModeIndex(modeRead ? DpvDevice->WordValue() : -1);
}

void TOKBottomDlg::FormActivate() {
    const QDateTime now = QDateTime::currentDateTime();
    DateTimePicker1->setDate(now.date());
    DateTimePicker2->setTime(now.time());
}

void TOKBottomDlg::WriteAndClose(void (TOKBottomDlg::*handler)()) {
    {
        const BusyCursor cursor;
        (this->*handler)();
    }
    done(QDialog::Accepted);
}

// Writes a single register and returns the result of the device's write. DpvDevice must be set;
// the callers test it first.
bool TOKBottomDlg::WriteRegister(std::uint16_t address, std::uint16_t value) {
    AWriteRequest request;
    request.StartRegister = address;
    request.RegisterCount = 1;
    request.Values[0] = value;
    return DpvDevice->WriteRegisters(request);
}

// Address text that is not a number is reported and nothing is written, yet the dialog still
// closes, since WriteAndClose ends it once the handler returns. Otherwise both settings go out in
// one word, so changing one rewrites the other: address 5 with index 3 gives 0x0503.
void TOKBottomDlg::OKBtnClick() {
    if (!DpvDevice)
        return;
    int a = 0;
    try {
        a = platform::StrToInt(Edit2->text().toStdString());
    } catch (const platform::EConvertError& e) {
        ShowError(e);
        return;
    }
    const int selected = ComboBox1->currentIndex();
    const int i = selected >= 0 ? selected : baudIndexRead_;
    // The address leaves first on the wire, then the baud-rate index.
    if (!WriteRegister(AddressRegister, std::uint16_t((a & 0xFF) << 8 | (i & 0xFF))))
        platform::MessageBox(FailedText, ErrorCaption, platform::MbOk);
}

void TOKBottomDlg::Button1Click() {
    if (!DpvDevice)
        return;
    // The class library's date-time number: whole days since 30 December 1899 and the time of
    // day as the fraction.
    const double days = double(QDate(1899, 12, 30).daysTo(DateTimePicker1->date()));
    const QTime time = DateTimePicker2->time();
    const double fraction =
        double(time.hour() * 3600 + time.minute() * 60 + time.second()) / 86400.0;
    const std::string command = std::string(DeviceGeneration != 0 ? "clock=" : "clockWr=") +
                                platform::FloatToStr(days + fraction);
    bool ok = false;
    try {
        // The command answers true for a write the device refused or never answered as well;
        // the device keeps how its last write went.
        ok = DpvDevice->ExecuteCommand(command) && DpvDevice->LastWriteSucceeded;
    } catch (const std::exception& e) {
        ShowError(e);
        return;
    }
    if (!ok)
        platform::MessageBox(FailedText, ErrorCaption, platform::MbOk);
}

void TOKBottomDlg::Button2Click() {
    if (!DpvDevice)
        return;
    const int mode = ArchiveModeIndex();
    if (mode < 0) {
        // Nothing selected: the show read no mode the list offers (or none at all), and no value
        // but a chosen one may be written.
        platform::MessageBox(NoModeText, ErrorCaption, platform::MbOk);
        return;
    }
    // The mode leaves first on the wire, then 0.
    if (!WriteRegister(ArchiveModeRegister, std::uint16_t((mode & 0xFF) << 8)))
        platform::MessageBox(FailedText, ErrorCaption, platform::MbOk);
}
