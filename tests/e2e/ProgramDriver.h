#pragma once
// Drives the real program the way a person would, from inside its own process: loaded into the
// program by Qt as a generic plugin (QT_QPA_GENERIC_PLUGINS=telkoradriver), it finds the windows
// by their object names and clicks their buttons: Connect, one request pass, the archive dialog
// with a few hourly records (TELKORA_DRIVER_RECORDS, 4 unless set; with TELKORA_DRIVER_CLOCK
// "yyyy-MM-dd hh:mm:ss" it first sets a flowmeter's clock in its parameter dialog), the event log,
// the identification dialog, a reprogramming pass for a generation-3 device, then it closes the
// main window; in archive-file mode it waits for the archive-file window's pass and closes it. What
// it saw goes line by line into the file named by TELKORA_DRIVER_OUT: "memo:" lines of the main
// window's memo after each step, "box:" for every message box (answered with its default button),
// "step:" for each step taken and "fail:" when a step could not be taken. With TELKORA_DRIVER_SHOTS
// naming a folder it also saves a picture of each window it worked in.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <fstream>

class QWidget;

class ProgramDriver : public QObject {
    Q_OBJECT
public:
    explicit ProgramDriver(QObject* parent = nullptr);

private:
    void Tick();
    // Runs a click from the event loop, as a person's click arrives, and goes on with nextPhase;
    // the program's handler may open a modal dialog and pump events, during which further ticks
    // act inside it.
    void Click(QWidget* button, int nextPhase);
    bool AnswerMessageBox();
    void StartArchiveRead(QWidget* dialog);
    void RecordMemo(QWidget* mainWindow);
    void Finish(QWidget* mainWindow);
    void Note(const QString& line);
    void Shot(QWidget* window, const QString& name);
    // Acts inside the modal dialog that the current step opened.
    void InDialog();
    // Sends the firmware that fits the device and closes the reprogramming window.
    void SendFirmware(QWidget* window);
    // Waits for the pass of the archive-file window, notes its summary ("file:" lines) and
    // closes it.
    void InArchiveFileWindow(QWidget* window);
    // Sets the flowmeter's clock to TELKORA_DRIVER_CLOCK in the parameter dialog.
    void WriteClock(QWidget* dialog);

    std::ofstream out_;
    QTimer timer_;
    int phase_ = 0;
    int waited_ = 0;
    bool acting_ = false;
    bool archiveStarted_ = false;
    bool identified_ = false;
    bool reprogrammed_ = false;
    bool clockWritten_ = false;
    QDateTime clock_;
    int records_ = 4;
    QString shots_;
};
