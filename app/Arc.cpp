/*
 * Reads a chosen span of a device's archive from a modal dialog. A show by the program copies
 * CurrentDevice into Device, asks the device for its clock, limits and archive mode, and derives
 * the default picker positions from that clock. Start turns the pickers into two cursors and walks
 * from one towards the other on the window thread, record by record. reading_ spans the read and
 * blocks closing or a second start, while Cancel just sets StopRequested for the loop to test. The
 * kind, header values and record count travel in the device object, so they have to be set before
 * BeginArchiveRead().
 */
#include "app/Arc.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPointer>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>

#include "app/BusyCursor.h"
#include "app/DialogSize.h"
#include "app/ReportProgress.h"
#include "app/TabOrder.h"
#include "device/AClock.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "reports/AExcelMan.h"

TForm3* Form3 = nullptr;

namespace {

constexpr const char* ArchiveCaption = "Чтение архива";
constexpr unsigned StartDelayMs = 100;
// A monthly read takes this fixed count instead of the distance between the pickers, which
// ComboBox1Change() sets two years apart and locks.
constexpr int MonthlyRecords = 24;

// The header limits, in the order of ADeviceHead::Limits.
constexpr const char* LimitNames[8] = {"G1dog", "G2dog", "G1min", "G2min",
                                       "G3dog", "G4dog", "G3min", "G4min"};

// The cursor's two-digit years cover 1952 to 2051; the pickers offer no other year.
const QDate FirstDate(1952, 1, 1);
// The range spans exactly one hundred years, so the year % 100 taken in Read() stands for a single
// year: 1952 gives 52, 2000 gives 0 and 2051 gives 51.
const QDate LastDate(2051, 12, 31);

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName("Form3");
    setWindowTitle("Archive Read");

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(false);
    // The index of an item is stored as Device->ArchiveKind and compared with the AClock kinds, so
    // the order here must stay in step with those constants.
    ComboBox1->addItems({QString::fromUtf8("2-х минутный архив"),
                         QString::fromUtf8("Часовой архив"), QString::fromUtf8("Суточный архив"),
                         QString::fromUtf8("Месячный архив")});

    Label1 = new QLabel(QString::fromUtf8("Начиная с"), this);
    Label1->setObjectName("Label1");
    Label2 = new QLabel(QString::fromUtf8("Заканчивая по "), this);
    Label2->setObjectName("Label2");
    auto datePicker = [this](const char* name) {
        auto* picker = new QDateEdit(this);
        picker->setObjectName(name);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat("dd.MM.yyyy");
        picker->setDateRange(FirstDate, LastDate);
        return picker;
    };
    auto timePicker = [this](const char* name) {
        auto* picker = new QTimeEdit(this);
        picker->setObjectName(name);
        picker->setDisplayFormat("HH:mm");
        return picker;
    };
    DateTimePicker1 = datePicker("DateTimePicker1");
    DateTimePicker2 = timePicker("DateTimePicker2");
    DateTimePicker3 = datePicker("DateTimePicker3");
    DateTimePicker4 = timePicker("DateTimePicker4");

    BitBtn1 = new QPushButton(QString::fromUtf8("&Старт"), this);
    BitBtn1->setObjectName("BitBtn1");
    // FormShow() enables Start once it has queried the device; a first show without a device
    // leaves it disabled.
    BitBtn1->setEnabled(false);
    BitBtn2 = new QPushButton(QString::fromUtf8("&Отмена"), this);
    BitBtn2->setObjectName("BitBtn2");
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a picker
    // would then press one of them and start a read or close the dialog.
    for (auto* b : {BitBtn1, BitBtn2})
        b->setAutoDefault(false);

    CheckBox1 = new QCheckBox(QString::fromUtf8("Сначала загрузить параметры"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setChecked(true);

    ProgressBar1 = MakeProgressBar(this, "ProgressBar1");
    ProgressBar2 = MakeProgressBar(this, "ProgressBar2");
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setVisible(false);

    auto* period = new QGridLayout;
    period->addWidget(Label1, 0, 0, 1, 2);
    period->addWidget(DateTimePicker1, 1, 0);
    period->addWidget(DateTimePicker2, 1, 1);
    period->addWidget(Label2, 2, 0, 1, 2);
    period->addWidget(DateTimePicker3, 3, 0);
    period->addWidget(DateTimePicker4, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ComboBox1);
    layout->addLayout(period);
    layout->addWidget(CheckBox1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(ProgressBar2);
    layout->addLayout(buttons);
    // The caption shows the chosen kind, and the position during a read.
    QStringList captions = {windowTitle()};
    for (int i = 0; i < ComboBox1->count(); ++i)
        captions << ComboBox1->itemText(i);
    KeepDialogSize(*this, captions);
    SetTabOrder({ComboBox1, DateTimePicker1, DateTimePicker2, DateTimePicker3, DateTimePicker4,
                 CheckBox1, BitBtn1, BitBtn2});

    // The user's choice only: the show selects the device's kind itself.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

// The device is stored before exec(), because exec() shows the dialog and showEvent() then runs
// FormShow(), which picks it up. The result is Accepted once a read was started, however it ended,
// and Rejected when the dialog was closed without one.
int TForm3::ShowModalFor(ADevice* currentDevice) {
    CurrentDevice = currentDevice;
    return exec();
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window system shows the dialog again when it is restored from minimized, also during a
    // read; only a show by the program reads the device and sets the defaults.
    if (!event->spontaneous())
        FormShow();
}

void TForm3::Command(const char* name) {
    try {
        Device->ExecuteCommand(name);
    } catch (const std::exception&) {
        // The show's commands are not tested: the fields take what the views hold.
    }
}

void TForm3::FormShow() {
    ProgressBar1->setValue(0);
    // Assigned before the null test, so a show without a device also drops the device of an
    // earlier show; ComboBox1Change() and BitBtn1Click() then return early.
    Device = CurrentDevice;
    if (!Device)
        return;
    const BusyCursor cursor;

    Command("clock");
    // ClockCopy is what ComboBox1Change() works from, so choosing another kind later recomputes
    // the pickers from the clock of this show without a new exchange. Head.Clock receives the same
    // six bytes for the header.
    for (int i = 0; i < 6; ++i) {
        Device->ClockCopy[std::size_t(i)] = Device->ByteValue(i);
        Device->Head.Clock[std::size_t(i)] = Device->ByteValue(i);
    }
    // A value has to be fetched right after its own command, before the next one runs. The
    // position in LimitNames is also the position in Head.Limits.
    for (int i = 0; i < 8; ++i) {
        Command(LimitNames[i]);
        Device->Head.Limits[std::size_t(i)] = Device->FloatValue();
    }
    Command("Schm");
    Device->Head.Scheme = Device->ByteValue();
    Command("Th");
    Device->Head.Th = Device->FloatValue();

    const int kind = Device->GetArchiveMode();
    // A mode outside the list is brought to its nearest end: with four items, -1 selects index 0
    // and 7 selects index 3.
    ComboBox1->setCurrentIndex(std::clamp(kind, 0, ComboBox1->count() - 1));
    setWindowTitle(ComboBox1->currentText());
    // setCurrentIndex() does not emit activated, the signal the constructor connects, so the
    // pickers are filled by calling the handler directly.
    ComboBox1Change();

    platform::Sleep(StartDelayMs);
    BitBtn1->setEnabled(true);
    // A device of generation 0 reads the kind it reports; the list comes back for later devices
    // of other generations.
    ComboBox1->setVisible(DeviceGeneration != 0);
}

void TForm3::SetPickers(QDateEdit* date, QTimeEdit* time, int year, int month, int day, int hour,
                        int minute) {
    // The month is clamped first because daysInMonth() needs a valid one. Month 0 becomes 1; day
    // 31 with month 2 of 2023 becomes 28.
    month = std::clamp(month, 1, 12);
    day = std::clamp(day, 1, QDate(year, month, 1).daysInMonth());
    date->setDate(QDate(year, month, day));
    time->setTime(QTime(std::clamp(hour, 0, 23), std::clamp(minute, 0, 59)));
}

void TForm3::ComboBox1Change() {
    // The daily and monthly kinds disable pickers below, so a change of kind starts by enabling
    // them again.
    for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2,
                                                      DateTimePicker3, DateTimePicker4})
        w->setEnabled(true);
    setWindowTitle(ComboBox1->currentText());
    const int kind = std::max(0, ComboBox1->currentIndex());
    if (!Device)
        return;
    // Read() builds its cursors and chooses the record count from this field, not from the list.
    Device->ArchiveKind = std::uint8_t(kind);

    const auto& clock = Device->ClockCopy;
    int minute = clock[1];
    int hour = clock[2];
    int day = clock[3];
    int month = clock[4];
    int yy = clock[5];

    switch (kind) {
        case AClock::Hourly:
            // Hourly positions lie on the full hour: a clock of 14:37 gives 14:00.
            minute = 0;
            break;
        case AClock::Daily:
            // An archive day begins at DayBoundaryHour, so before that hour the current one still
            // belongs to the previous date. With a boundary of 10, a clock of 15 March 08:30 gives
            // 14 March 10:00, and 15 March 11:00 gives 15 March 10:00.
            if (hour < Device->DayBoundaryHour) {
                AClock previous(AClock::Daily);
                previous.SetRaw(clock.data());
                previous.Prev();
                day = previous.Day;
                month = previous.Month;
                yy = previous.Year;
            }
            minute = 0;
            hour = Device->DayBoundaryHour;
            DateTimePicker2->setEnabled(false);
            DateTimePicker4->setEnabled(false);
            break;
        case AClock::Monthly:
            // The archive month begins on MonthBoundaryDay at DayBoundaryHour; before that moment
            // the month before is taken. With day 1 and hour 10, a clock of 1 January 2024 08:00
            // gives 1 December 2023 as the beginning and 1 December 2021 as the end.
            if (day < Device->MonthBoundaryDay ||
                (day == Device->MonthBoundaryDay && hour < Device->DayBoundaryHour)) {
                if (month <= 1) {
                    month = 12;
                    // Adding 99 modulo 100 steps a two-digit year back without going negative: 24
                    // becomes 23 and 0 becomes 99.
                    yy = (yy + 99) % 100;
                } else {
                    --month;
                }
            }
            day = Device->MonthBoundaryDay;
            for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2,
                                                              DateTimePicker3, DateTimePicker4})
                w->setEnabled(false);
            SetPickers(DateTimePicker1, DateTimePicker2, 2000 + yy, month, day, 0, 0);
            // 1998 is the 2000 of the line above less two years. The end lies before the
            // beginning, so the read runs backwards from the newest month.
            SetPickers(DateTimePicker3, DateTimePicker4, 1998 + yy, month, day, 0, 0);
            return;
        default:
            break;
    }
    SetPickers(DateTimePicker1, DateTimePicker2, 2000 + yy, month, day, hour, minute);
    // Both positions start out equal, so pressing Start without changing them reads a single
    // record.
    SetPickers(DateTimePicker3, DateTimePicker4, 2000 + yy, month, day, hour, minute);
}

// The kind, the period and the header choice are the read's: changed during it they would mix
// two archives in one report. They are locked for the read and come back as they were.
class TForm3::ChoicesLock {
public:
    explicit ChoicesLock(TForm3* dialog)
        : controls_{dialog->ComboBox1,       dialog->DateTimePicker1, dialog->DateTimePicker2,
                    dialog->DateTimePicker3, dialog->DateTimePicker4, dialog->CheckBox1} {
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            // The state is saved per control because the daily and monthly kinds already have
            // pickers disabled; enabling everything afterwards would open those too.
            enabled_[i] = controls_[i]->isEnabled();
            controls_[i]->setEnabled(false);
        }
    }
    ~ChoicesLock() {
        for (std::size_t i = 0; i < controls_.size(); ++i)
            controls_[i]->setEnabled(enabled_[i]);
    }
    // A copy would restore the controls a second time, when it is destroyed, so copying is ruled
    // out.
    ChoicesLock(const ChoicesLock&) = delete;
    ChoicesLock& operator=(const ChoicesLock&) = delete;

private:
    std::array<QWidget*, 6> controls_;
    std::array<bool, 6> enabled_{};
};

void TForm3::BitBtn1Click() {
    // A second read never begins inside a running one, also while the end of a read waits for
    // the report and lets window messages through.
    if (reading_ || !Device)
        return;
    reading_ = true;
    BitBtn1->setEnabled(false);
    // Cancel sets this flag even when it closes the dialog without a read. Left set, it would stop
    // the next read after its first record.
    StopRequested = false;
    {
        // The inner scope gives back the cursor and then the controls before Finish() closes the
        // dialog. The error box is shown inside it, so the choices stay locked until the user
        // answers.
        const ChoicesLock lock(this);
        const BusyCursor cursor;
        try {
            Read();
        } catch (const std::exception& e) {
            // Shown as the application shows an error no handler took; the dialog still closes.
            platform::MessageBox(e.what(), "", platform::MbOk);
        }
    }
    // Read() disables Cancel before its last step, and the same dialog object is shown again
    // later.
    BitBtn2->setEnabled(true);
    ProgressBar2->setVisible(false);
    Finish();
}

void TForm3::Read() {
    auto cursorOf = [this](QDateEdit* datePicker, QTimeEdit* timePicker) {
        AClock c(Device->ArchiveKind);
        const QDate d = datePicker->date();
        const QTime t = timePicker->time();
        c.Set(std::uint8_t(d.year() % 100), std::uint8_t(d.month()), std::uint8_t(d.day()),
              std::uint8_t(t.hour()), std::uint8_t(t.minute()));
        return c;
    };
    const AClock begin = cursorOf(DateTimePicker1, DateTimePicker2);
    const AClock end = cursorOf(DateTimePicker3, DateTimePicker4);
    Device->Head.Begin = begin;
    Device->Head.End = end;

    // The sign gives the direction and the size the distance in steps of the kind. A beginning
    // three records before the end gives -3, so the read goes forward with a count of 4, both ends
    // included.
    std::int32_t n = begin - end;
    const bool forward = n < 0;
    if (forward)
        n = -n;
    const std::int32_t count = Device->ArchiveKind == AClock::Monthly ? MonthlyRecords : n + 1;
    Device->ReadParamsFirst = CheckBox1->isChecked();
    Device->RecordCount = count;

    // The fields set above must be in place before this call. Passing the dialog as the message
    // target lets progress messages arrive in OnPostedMessage() during the read.
    Device->BeginArchiveRead(begin, forward, this);
    ProgressBar1->setValue(0);
    // The count is at least 1, which matters because a QProgressBar with the range 0 to 0 shows a
    // busy indicator instead of progress.
    ProgressBar1->setRange(0, count);
    ProgressBar2->setValue(0);
    ProgressBar2->setVisible(true);

    AClock cursor = begin;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!Device->ReadArchiveRecord(cursor)) {
            platform::MessageBox("Операция прекращена удаленным прибором", ArchiveCaption,
                                 platform::MbOk);
            break;
        }
        // Tested after the record is read, so a Cancel handled by ProcessMessages() below takes
        // effect once one more record has been fetched. If that fetch fails, the message about the
        // device is shown instead; a Cancel after the last record brings no message.
        if (StopRequested) {
            if (Device->Settings && Device->Settings->DisconnectAfterArchive && ActiveNet)
                ReleaseActiveNet();
            platform::MessageBox("Операция прекращена пользователем", ArchiveCaption,
                                 platform::MbOk);
            break;
        }
        if (forward)
            cursor.Next();
        else
            cursor.Prev();
        // The cursor has already stepped, so the caption names the position that follows the
        // record just read.
        setWindowTitle(QString::fromStdString(cursor.Text(0)));
        StepBar(ProgressBar1, 1);
        platform::ProcessMessages();
    }

    // Whatever ended the loop, the records read so far reach the report and the text reports.
    BitBtn2->setEnabled(false);
    Device->EndArchiveRead();
}

void TForm3::Finish() {
    // Cleared before the dialog closes, because reject() and closeEvent() refuse to act while it
    // is set.
    reading_ = false;
    QDialog::done(QDialog::Accepted);
}

void TForm3::BitBtn2Click() {
    StopRequested = true;
    // Without a read running the dialog closes; during one the read ends at its next test.
    if (!reading_)
        QDialog::done(QDialog::Rejected);
    else
        ProgressBar1->setValue(0);
}

void TForm3::reject() {
    // Escape during a read changes nothing; the read closes the dialog when it ends.
    if (!reading_)
        QDialog::reject();
}

void TForm3::closeEvent(QCloseEvent* event) {
    if (reading_) {
        event->ignore();
        return;
    }
    // Outside a read the base class closes through reject(), so the window's close button gives
    // Rejected just as Cancel does.
    QDialog::closeEvent(event);
}

void TForm3::WMReportProgress(std::intptr_t wParam, std::intptr_t lParam) {
    ApplyReportProgress(ProgressBar2, wParam, lParam);
}

void TForm3::OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) {
    if (message != WM_REPORTPROGRESS)
        return;
    // The parameters are captured by value because the lambda may run after this call has
    // returned. It uses the window pointer handed to it instead of capturing this.
    RunOnWindowThread(
        this, [wParam, lParam](TForm3* window) { window->WMReportProgress(wParam, lParam); });
}
