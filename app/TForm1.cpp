#include "app/TForm1.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/DialogSize.h"
#include "app/QtHooks.h"
#include "app/TForm2.h"
#include "app/TForm4.h"
#include "app/TabOrder.h"
#include "platform/NumberText.h"

TForm1* Form1 = nullptr;

// The program's templates are workbooks of today's format as well as the old one.
const char* const TForm1::OpenDialogFilter =
    "Шаблон Microsoft Excell (*.xlt *.XLT *.xltx);;Все файлы (*.*)";

namespace {

const char* const GeneralHint =
    "Имя файла шаблона, на основе которого будет генерироваться отчет по обобщенному архиву ";
const char* const DetailHint =
    "Имя файла шаблона, на основе которого будет генерироваться отчет по детальному архиву";

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Otherwise a focused button in a dialog would become the default one and take the Enter key.
    // BitBtn1 is made the default explicitly.
    button->setAutoDefault(false);
    return button;
}

// Throws platform::EConvertError when the text is no integer, so callers wrap it in a try block.
int ToInt(const QString& text) {
    return platform::StrToInt(text.toStdString());
}

}  // namespace

// Cuts after the last slash of either kind: "C:/t\a.xlt" gives "a.xlt". A text without a slash
// comes back whole, and one that ends in a slash gives an empty name.
std::string FileNameOfPath(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

TForm1::TForm1(QWidget* owner, ADeviceSet* settings) : QDialog(owner), settings_(settings) {
    setObjectName("Form1");
    setWindowTitle("Настройка");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    OpenDialog1 = [](QWidget* parent, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
    };

    // --- the link ---
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 1; i <= 8; ++i)
        ComboBox2->addItem(QString("COM%1").arg(i));
    for (int i : {9, 11, 12, 13, 14, 15, 16})
        ComboBox2->addItem(QString("\\\\.\\COM%1").arg(i));

    RadioGroup2 = new TRadioGroup("Интерфейс", {"RS232", "Modem", "Internet"}, 1, this);
    RadioGroup2->setObjectName("RadioGroup2");
    RadioGroup2->setToolTip("Тип физического соединения");
    RadioGroup3 = new TRadioGroup("Modbus тип протокола", {"RTU", "ASCII"}, 2, this);
    RadioGroup3->setObjectName("RadioGroup3");
    RadioGroup3->SetItemIndex(0);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItems({"1200", "2400", "4800", "9600", "14400", "19200", "28800"});
    ComboBox1->setToolTip("Скорость обмена последовательного порта");

    Edit1 = MakeEdit(this, "Edit1");
    Button1 = MakeButton(this, "Button1", "Default");
    Edit2 = MakeEdit(this, "Edit2");
    UpDown1 = new TUpDown(this);
    UpDown1->setObjectName("UpDown1");
    UpDown1->SetRange(0, 100);
    UpDown1->SetAssociate(Edit2);
    Edit3 = MakeEdit(this, "Edit3");

    CheckBox1 = new QCheckBox("RTS", this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setToolTip("Управление направлением потока при испорльзовании адаптера RS485/RS232");
    auto* rs485 = new QGroupBox("RS485", this);
    (new QVBoxLayout(rs485))->addWidget(CheckBox1);

    auto* link = new QFormLayout;
    link->addRow("Посл. порт", ComboBox2);
    link->addRow(" Скорость обмена", ComboBox1);
    auto* modem = new QHBoxLayout;
    modem->addWidget(Edit1);
    modem->addWidget(Button1);
    link->addRow("Строка инициализации модема", modem);
    auto* address = new QHBoxLayout;
    address->addWidget(Edit2);
    address->addWidget(UpDown1);
    address->addStretch();
    link->addRow("MBus адрес", address);
    link->addRow("# телефона/IP:Port", Edit3);

    auto* groups = new QHBoxLayout;
    groups->addWidget(RadioGroup2);
    auto* right = new QVBoxLayout;
    right->addWidget(RadioGroup3);
    right->addWidget(rs485);
    groups->addLayout(right);

    // --- the report templates ---
    Edit4 = MakeEdit(this, "Edit4");
    Edit5 = MakeEdit(this, "Edit5");
    Edit6 = MakeEdit(this, "Edit6");
    Edit7 = MakeEdit(this, "Edit7");
    Button4 = MakeButton(this, "Button4", "...");
    Button5 = MakeButton(this, "Button5", "...");
    Button6 = MakeButton(this, "Button6", "...");
    Button7 = MakeButton(this, "Button7", "...");
    Edit4->setToolTip(GeneralHint);
    Edit6->setToolTip(GeneralHint);
    Edit5->setToolTip(DetailHint);
    Edit7->setToolTip(DetailHint);
    const auto templateGroup = [this](const QString& title, QLineEdit* general,
                                      QPushButton* generalButton, QLineEdit* detail,
                                      QPushButton* detailButton) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        grid->addWidget(new QLabel("Обобщенный архив", box), 0, 0);
        grid->addWidget(general, 0, 1);
        grid->addWidget(generalButton, 0, 2);
        grid->addWidget(new QLabel("Детальный архив", box), 1, 0);
        grid->addWidget(detail, 1, 1);
        grid->addWidget(detailButton, 1, 2);
        return box;
    };
    QGroupBox* lmrTemplates =
        templateGroup("Шаблоны отчетов теплосчетчика", Edit4, Button4, Edit5, Button5);
    QGroupBox* dpvTemplates =
        templateGroup("Шаблоны отчетов расходомера", Edit6, Button6, Edit7, Button7);
    for (QPushButton* button : {Button4, Button5, Button6, Button7})
        connect(button, &QPushButton::clicked, this, [this, button] { Button4Click(button); });

    CheckBox2 =
        new QCheckBox("Разорвать соединение после загрузки архива до формирования отчета", this);
    CheckBox2->setObjectName("CheckBox2");
    // A click, not a change made by the filling.
    connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });

    // --- the buttons ---
    Button3 = MakeButton(this, "Button3", "&Инф. окно");
    Button3->setToolTip(
        "Окно,  в котором виден непосредственный обмен командами между PC и прибором");
    Button2 = MakeButton(this, "Button2", "Дополнительно ...");
    BitBtn1 = MakeButton(this, "BitBtn1", "OK");
    BitBtn1->setDefault(true);
    BitBtn2 = MakeButton(this, "BitBtn2", "Отмена");
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button3);
    buttons->addWidget(Button2);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(link);
    layout->addWidget(lmrTemplates);
    layout->addWidget(dpvTemplates);
    layout->addWidget(CheckBox2);
    layout->addLayout(buttons);
    SetTabOrder({RadioGroup2, RadioGroup3, CheckBox1, ComboBox2, ComboBox1, Edit1,
                 Button1,     Edit2,       UpDown1,   Edit3,     Edit4,     Button4,
                 Edit5,       Button5,     Edit6,     Button6,   Edit7,     Button7,
                 CheckBox2,   Button3,     Button2,   BitBtn1,   BitBtn2});
    KeepDialogSize(*this, {windowTitle()});

    FormCreate();
}

void TForm1::FormCreate() {
    ComboBox2->setEditText(QString::fromStdString(settings_->PortName));
    // The stored value serves directly as the item index; one beyond Internet becomes -1 instead
    // of an index outside the group.
    RadioGroup2->SetItemIndex(settings_->Interface <= InterfaceInternet ? settings_->Interface
                                                                        : -1);
    // Only the two framings a user chooses; the raw framing of a firmware transfer never
    // stays in the settings.
    if (settings_->Protocol == ProtocolRTU)
        RadioGroup3->SetItemIndex(0);
    else if (settings_->Protocol == ProtocolASCII)
        RadioGroup3->SetItemIndex(1);
    // The box is not editable and is matched by text: 9600 finds index 3, while a rate outside the
    // list gives -1 and leaves no item selected.
    ComboBox1->setCurrentIndex(ComboBox1->findText(QString::number(settings_->BaudRate)));
    Edit1->setText(QString::fromStdString(settings_->InitString));
    Edit2->setText(QString::number(settings_->SlaveAddress));
    UpDown1->SetPosition(settings_->SlaveAddress);
    Edit3->setText(QString::fromStdString(settings_->PhoneOrHost));
    CheckBox1->setChecked(settings_->RtsControl);
    CheckBox2->setChecked(settings_->DisconnectAfterArchive);
    Edit4->setText(QString::fromStdString(settings_->LmrGeneralTemplate));
    Edit5->setText(QString::fromStdString(settings_->LmrDetailTemplate));
    Edit6->setText(QString::fromStdString(settings_->DpvGeneralTemplate));
    Edit7->setText(QString::fromStdString(settings_->DpvDetailTemplate));
    // Each tag is the number of the field its button fills; Button4Click turns it into an array
    // index.
    Button4->setProperty("Tag", 4);
    Button5->setProperty("Tag", 5);
    Button6->setProperty("Tag", 6);
    Button7->setProperty("Tag", 7);
}

void TForm1::BitBtn1Click() {
    try {
        settings_->PortName = ComboBox2->currentText().toStdString();
        // A word that matches none of the three leaves the stored interface as it was; the
        // protocol below is handled alike.
        const QString interfaceWord = RadioGroup2->SelectedText();
        if (interfaceWord == "RS232")
            settings_->Interface = InterfaceRS232;
        else if (interfaceWord == "Modem")
            settings_->Interface = InterfaceModem;
        else if (interfaceWord == "Internet")
            settings_->Interface = InterfaceInternet;
        const QString protocolWord = RadioGroup3->SelectedText();
        if (protocolWord == "RTU")
            settings_->Protocol = ProtocolRTU;
        else if (protocolWord == "ASCII")
            settings_->Protocol = ProtocolASCII;
        // This conversion can throw. The port name, interface and protocol are stored by then,
        // while the assignments below are skipped and keep their old values.
        settings_->BaudRate = ToInt(ComboBox1->currentText());
        settings_->InitString = Edit1->text().toStdString();
        // Taken from the position of UpDown1, not from the text of Edit2, so no text conversion is
        // needed here.
        settings_->SlaveAddress = static_cast<std::uint8_t>(UpDown1->Position() & 0xFF);
        settings_->PhoneOrHost = Edit3->text().toStdString();
        settings_->RtsControl = CheckBox1->isChecked();
        settings_->LmrGeneralTemplate = Edit4->text().toStdString();
        settings_->LmrDetailTemplate = Edit5->text().toStdString();
        settings_->DpvGeneralTemplate = Edit6->text().toStdString();
        settings_->DpvDetailTemplate = Edit7->text().toStdString();
        settings_->DisconnectAfterArchive = CheckBox2->isChecked();
    } catch (const platform::EConvertError& error) {
        // What was stored before the bad field stays; the dialog closes all the same.
        ShowApplicationError(error.what());
    }
    accept();
}

void TForm1::Button1Click() {
    // Changes only the field; the settings receive the text when OK is pressed.
    Edit1->setText("KJL6J7A2&M9");
}

void TForm1::Button2Click() {
    if (Form4 == nullptr)
        return;
    // Form4 is one dialog reused for each call, so its fields are refilled from the settings; an
    // entry cancelled earlier does not come back.
    Form4->Edit1->setText(QString::number(settings_->Pause));
    Form4->Edit2->setText(QString::number(settings_->Retries));
    Form4->Edit3->setText(QString::number(settings_->Timeout));
    if (Form4->exec() != QDialog::Accepted)
        return;
    try {
        // Stored one after another straight into the settings. If the second text is no integer,
        // the new pause stays while retries and timeout keep their old values.
        settings_->Pause = ToInt(Form4->Edit1->text());
        settings_->Retries = ToInt(Form4->Edit2->text());
        settings_->Timeout = ToInt(Form4->Edit3->text());
    } catch (const platform::EConvertError& error) {
        ShowApplicationError(error.what());
    }
}

void TForm1::Button3Click() {
    if (Form2 == nullptr)
        return;
    // Only toggles the visibility; the window and its contents stay alive while hidden.
    Form2->setVisible(!Form2->isVisible());
}

void TForm1::Button4Click(QPushButton* sender) {
    QLineEdit* edits[] = {Edit4, Edit5, Edit6, Edit7};
    // A null sender, or a button without the property, gives 0 and is turned away by the range
    // check, which also keeps the index below within the four fields. Tag 6, for example, gives
    // edits[2], which is Edit6.
    const int tag = sender != nullptr ? sender->property("Tag").toInt() : 0;
    if (tag < 4 || tag > 7)
        return;
    // Cancelling gives an empty string, and the field then keeps its text.
    const QString chosen = OpenDialog1(this, QDir::currentPath(), OpenDialogFilter);
    if (chosen.isEmpty())
        return;
    // Templates are opened from the program's folder under their bare name.
    edits[tag - 4]->setText(QString::fromStdString(FileNameOfPath(chosen.toStdString())));
}

void TForm1::CheckBox2Click() {
    // Stored at the click, so the choice holds even if the dialog is then cancelled; OK stores the
    // same state again.
    settings_->DisconnectAfterArchive = CheckBox2->isChecked();
}
