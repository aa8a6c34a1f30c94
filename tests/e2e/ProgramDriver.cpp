/*
 * Steps a running Qt program through a fixed sequence of phases, one at a time, from a 100 ms
 * timer. Each tick first answers an open message box, then handles the archive-file window if it
 * is shown, and otherwise either works inside the dialog of a running click or starts the next
 * phase's click. Clicks are queued to the event loop, so the tick that decides on one has returned
 * before the program's handler runs. The phase and the acting flag tie the ticks together, and
 * one-time flags keep a dialog from being worked twice while it stays open.
 */
#include "ProgramDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QWidget>
#include <cstdlib>

namespace {

// The order is the order of the run. A phase is entered just before the click that leads to it, so
// a dialog opened by the click made in Archive is handled while the phase is already EventLog.
enum Phase { Connect, SetClock, Request, Archive, EventLog, Identify, Reprogram, Close, Done };

// A step that has not come after this many ticks of 100 ms has failed.
constexpr int PatienceTicks = 600;

// Hidden windows are passed over, so a dialog that exists but is not shown counts as absent.
QWidget* TopLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// Accepts a null parent, so a failed TopLevel lookup can be passed straight in. Null also comes
// back when the name exists but the widget is of another type.
template <class T>
T* Child(QWidget* parent, const char* name) {
    return parent ? parent->findChild<T*>(name) : nullptr;
}

}  // namespace

ProgramDriver::ProgramDriver(QObject* parent) : QObject(parent) {
    const char* out = std::getenv("TELKORA_DRIVER_OUT");
    out_.open(out ? out : "/dev/null", std::ios::trunc);
    if (const char* shots = std::getenv("TELKORA_DRIVER_SHOTS"))
        shots_ = QString::fromLocal8Bit(shots);
    // Text that is not a number reads as 0 and is raised to 1, so the hours counted back in
    // StartArchiveRead are never negative.
    if (const char* records = std::getenv("TELKORA_DRIVER_RECORDS"))
        records_ = std::max(1, std::atoi(records));
    // Text in another format gives an invalid date, which Tick treats like an unset variable:
    // Connect then leads straight to Request.
    if (const char* clock = std::getenv("TELKORA_DRIVER_CLOCK"))
        clock_ = QDateTime::fromString(QString::fromLatin1(clock), "yyyy-MM-dd hh:mm:ss");
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(100);
}

void ProgramDriver::Note(const QString& line) {
    // Flushes after each line, so what was noted stays in the file even if the program ends
    // abruptly.
    out_ << line.toStdString() << std::endl;
}

void ProgramDriver::Shot(QWidget* window, const QString& name) {
    if (!shots_.isEmpty() && window)
        window->grab().save(shots_ + "/" + name + ".png");
}

// The button must exist and be a QAbstractButton, as the cast is unchecked. The acting flag is set
// at once, so no tick repeats the step before the queued click runs, and it is cleared when
// click() returns, which for a modal dialog is after it has closed.
void ProgramDriver::Click(QWidget* button, int nextPhase) {
    acting_ = true;
    waited_ = 0;
    Note("step: " + button->objectName() + " \"" + static_cast<QAbstractButton*>(button)->text() +
         "\"");
    // The next phase holds from the click on: a dialog the click opens belongs to it.
    QTimer::singleShot(0, this, [this, button, nextPhase] {
        phase_ = nextPhase;
        static_cast<QAbstractButton*>(button)->click();
        acting_ = false;
    });
}

bool ProgramDriver::AnswerMessageBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return false;
    Note("box: " + box->windowTitle() + ": " + box->text());
    // The box is the timer's context object: if it is destroyed before the event loop gets there,
    // the click is dropped.
    QTimer::singleShot(
        0, box, [box] { box->defaultButton() ? box->defaultButton()->click() : box->accept(); });
    return true;
}

void ProgramDriver::RecordMemo(QWidget* mainWindow) {
    if (auto* memo = Child<QPlainTextEdit>(mainWindow, "Memo1"))
        for (const QString& line : memo->toPlainText().split('\n'))
            Note("memo: " + line);
}

void ProgramDriver::StartArchiveRead(QWidget* dialog) {
    // Hourly, from the latest closed hour that the dialog proposes back over a few hours.
    auto* kind = Child<QComboBox>(dialog, "ComboBox1");
    auto* beginDate = Child<QDateEdit>(dialog, "DateTimePicker1");
    auto* beginTime = Child<QTimeEdit>(dialog, "DateTimePicker2");
    auto* endDate = Child<QDateEdit>(dialog, "DateTimePicker3");
    auto* endTime = Child<QTimeEdit>(dialog, "DateTimePicker4");
    auto* start = Child<QAbstractButton>(dialog, "BitBtn1");
    if (!kind || !beginDate || !beginTime || !endDate || !endTime || !start) {
        Note("fail: the archive dialog lacks its controls");
        return;
    }
    // Chosen as a person chooses it: the dialog takes the choice from the list's activation.
    kind->setCurrentIndex(1);
    emit kind->activated(1);
    const QDateTime begin(beginDate->date(), beginTime->time());
    // The end is the older date. With 4 records and a begin of 12:00 it is 3 hours back, 09:00;
    // from 01:00 it is 22:00 of the day before, which is why the date is set along with the time.
    const QDateTime end = begin.addSecs(-3600 * (records_ - 1));
    endDate->setDate(end.date());
    endTime->setTime(end.time());
    Note("step: archive " + kind->currentText() + " " + begin.toString("dd.MM.yy hh:mm") + " .. " +
         end.toString("dd.MM.yy hh:mm"));
    // Set before the queued click, because ticks go on while the dialog is open and would start a
    // second read.
    archiveStarted_ = true;
    Shot(dialog, "archive-dialog");
    QTimer::singleShot(0, start, [start] { start->click(); });
}

void ProgramDriver::Finish(QWidget* mainWindow) {
    Shot(mainWindow, "main-window");
    Shot(TopLevel("Form2"), "exchange-log");
    Note("step: close");
    // The phase and the timer are settled before close(), so no further tick acts on a window that
    // is going away.
    phase_ = Done;
    timer_.stop();
    out_.flush();
    mainWindow->close();
}

void ProgramDriver::WriteClock(QWidget* dialog) {
    auto* date = Child<QDateEdit>(dialog, "DateTimePicker1");
    auto* time = Child<QTimeEdit>(dialog, "DateTimePicker2");
    auto* write = Child<QAbstractButton>(dialog, "Button1");
    if (!date || !time || !write) {
        Note("fail: the parameter dialog lacks its clock controls");
        return;
    }
    clockWritten_ = true;
    Note("step: clock " + clock_.toString("dd.MM.yyyy hh:mm:ss"));
    // After the activation that fills in the computer's clock, as a person types it.
    QTimer::singleShot(0, dialog, [date, time, write, at = clock_] {
        date->setDate(at.date());
        time->setTime(at.time());
        write->click();
    });
}

void ProgramDriver::InDialog() {
    if (QWidget* change = TopLevel("OKBottomDlg"); phase_ == Request && change && !clockWritten_)
        WriteClock(change);
    QWidget* archive = TopLevel("Form3");
    // A start button that is still disabled leaves the dialog for a later tick.
    if (phase_ == EventLog && archive && !archiveStarted_ &&
        Child<QAbstractButton>(archive, "BitBtn1")->isEnabled())
        StartArchiveRead(archive);
    auto* identification = qobject_cast<QDialog*>(TopLevel("SlaveID"));
    if (phase_ == Reprogram && identification && !identified_) {
        identified_ = true;
        Note("step: identification shown");
        Shot(identification, "identification");
        QTimer::singleShot(0, identification, [identification] { identification->accept(); });
    }
    if (QWidget* updater = TopLevel("Form6"); phase_ == Close && updater)
        SendFirmware(updater);
}

void ProgramDriver::SendFirmware(QWidget* window) {
    auto* start = Child<QAbstractButton>(window, "SpeedButton1");
    auto* close = Child<QAbstractButton>(window, "Button1");
    if (!start || !close || reprogrammed_)
        return;
    reprogrammed_ = true;
    // Even with nothing to send the window is closed, so that the click that opened it can return
    // and the run can go on.
    if (!start->isEnabled()) {
        Note("fail: no firmware in the library fits the device");
        QTimer::singleShot(0, close, [close] { close->click(); });
        return;
    }
    Note("step: reprogramming");
    // The transfer runs inside the click; the window closes once it is over.
    QTimer::singleShot(0, window, [this, window, start, close] {
        start->click();
        Shot(window, "reprogramming");
        Note("step: reprogramming over");
        close->click();
    });
}

// In archive-file mode ("tlk -o") the window reads the file as soon as it is shown; its pass is
// over once the last text report of the read is on disk (they are written last, each whole).
void ProgramDriver::InArchiveFileWindow(QWidget* window) {
    if (phase_ == Done)
        return;
    const bool reported =
        QFileInfo::exists("lmrminus_Energy.txt") || QFileInfo::exists("lmrhour_Flows.txt");
    if (!reported) {
        // The first 600 ticks without a report just return. The next one notes the failure and
        // falls through, so the summary is still recorded and the window closed.
        if (++waited_ > PatienceTicks) {
            Note("fail: the archive file was not read");
        } else {
            return;
        }
    }
    if (auto* memo = Child<QPlainTextEdit>(window, "Memo1"))
        for (const QString& line : memo->toPlainText().split('\n'))
            Note("file: " + line);
    Shot(window, "archive-file");
    Note("step: close");
    phase_ = Done;
    timer_.stop();
    out_.flush();
    window->close();
}

void ProgramDriver::Tick() {
    // Comes before everything else, since a modal box blocks the windows that the later steps
    // would click.
    if (AnswerMessageBox())
        return;
    if (QWidget* file = TopLevel("Form5")) {
        InArchiveFileWindow(file);
        return;
    }
    QWidget* main = TopLevel("FormMain");
    // Ticks spent here do not add to the wait count, so a long transfer or read inside a click
    // does not run out of patience.
    if (acting_) {
        InDialog();
        return;
    }
    // Click resets the count, so the limit of 600 ticks, about 60 seconds, applies to each wait
    // between steps. Failing needs the main window, because Finish closes it.
    if (++waited_ > PatienceTicks && main) {
        Note("fail: nothing happened in phase " + QString::number(phase_));
        Finish(main);
        return;
    }
    if (!main)
        return;
    switch (phase_) {
        case Connect:
            Click(Child<QWidget>(main, "BitBtn2"), clock_.isValid() ? SetClock : Request);
            break;
        case SetClock:
            // The flowmeter's clock, through its parameter dialog.
            if (!Child<QWidget>(main, "Button3")->isEnabled()) {
                Note("fail: Connect did not enable the flowmeter's parameter button");
                // Moves on without a click; the next tick carries on with the request pass.
                phase_ = Request;
                return;
            }
            Click(Child<QWidget>(main, "Button3"), Request);
            break;
        // Each memo is recorded at the start of the following phase, once the click that filled it
        // has returned. Here it holds what the connection left.
        case Request:
            RecordMemo(main);
            if (!Child<QWidget>(main, "Button2")->isEnabled()) {
                Note("fail: Connect did not enable the device's commands");
                Finish(main);
                return;
            }
            Click(Child<QWidget>(main, "BitBtn1"), Archive);
            break;
        case Archive:
            RecordMemo(main);
            Shot(main, "main-request");
            Click(Child<QWidget>(main, "Button2"), EventLog);
            break;
        case EventLog:
            // Only a heat meter of generations 0 and 1 keeps one; other devices list nothing.
            Click(Child<QWidget>(main, "Button7"), Identify);
            break;
        case Identify:
            RecordMemo(main);
            Click(Child<QWidget>(main, "SpeedButton1"), Reprogram);
            break;
        case Reprogram:
            // Only a generation-3 device shows its reprogramming button.
            if (Child<QWidget>(main, "Button6")->isVisible())
                Click(Child<QWidget>(main, "Button6"), Close);
            else
                phase_ = Close;
            break;
        // Reached with no click in progress, so a reprogramming window opened by the previous
        // phase has already been dealt with.
        case Close:
            Finish(main);
            break;
        default:
            break;
    }
}
