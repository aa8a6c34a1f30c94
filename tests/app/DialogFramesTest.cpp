// The dialogs' frames: each is at least as wide as its caption needs in a title bar (beside the
// window's icon and its buttons), keeps the size its controls give it (the user cannot resize
// or maximise it), and asks the window manager for a close button alone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLayout>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Arc.h"
#include "app/Change.h"
#include "app/TForm1.h"
#include "app/TForm4.h"
#include "app/TSlaveID.h"
#include "link/ANet.h"

namespace {

// A title bar's text is bold; its icon and three buttons take about 100 pixels beside it.
int TitleBarWidth(const QWidget& window, const QString& caption) {
    QFont bold = window.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(caption) + 100;
}

struct FrameCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    std::vector<QString> captions;  // every caption the dialog carries
};

TEST(DialogFramesTest, CaptionsShowWholeSizesStayAndOnlyCloseIsOffered) {
    apptest::TempFolder folder;
    const std::string file = folder.File("net.cfg");
    { std::ofstream touch(file, std::ios::binary); }
    ADeviceSet settings(file);
    settings.FileName.clear();
    DeviceGeneration = 2;  // the parameter dialog of the later generations: the clock alone
    const FrameCase cases[] = {
        {"settings", [&] { return std::make_unique<TForm1>(nullptr, &settings); }, {"Настройка"}},
        {"additional settings",
         [] { return std::make_unique<TForm4>(); },
         {"Дополнительные настройки"}},
        {"identification", [] { return std::make_unique<TSlaveID>(); }, {"ID Report"}},
        {"archive read",
         [] { return std::make_unique<TForm3>(); },
         {"Archive Read", "2-х минутный архив", "Часовой архив", "Суточный архив",
          "Месячный архив"}},
        {"parameter change",
         [] { return std::make_unique<TOKBottomDlg>(); },
         {"Изменение параметров прибора"}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        QApplication::processEvents();
        for (const QString& caption : c.captions)
            EXPECT_GE(dialog->width(), TitleBarWidth(*dialog, caption)) << caption.toStdString();
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
        EXPECT_EQ(dialog->size(), dialog->minimumSize());
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        dialog->reject();
    }
    DeviceGeneration = 0;
}

}  // namespace
