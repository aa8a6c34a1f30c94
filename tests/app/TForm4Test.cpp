// The additional-settings dialog's own check of the time-out on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "AppTestSupport.h"
#include "app/TForm4.h"

namespace {

// OK with each time-out text: one outside what the links can wait is refused with a message and
// the dialog stays open; any other text closes it (a text that is no number is for the settings
// dialog to report).
TEST(TForm4Test, OkRefusesATimeoutOutsideTheBound) {
    struct Case {
        const char* timeout;
        bool refused;
    };
    const Case cases[] = {
        {"1", false},        {"60", false},        {"many", false},       {"0", true},
        {"-1", true},        {"61", true},         {"65535", true},       {"268435456", true},
        {"536870912", true}, {"2147483647", true}, {"-2147483648", true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        apptest::MessageBoxes boxes;
        TForm4 form;
        bool stayedOpen = false;
        apptest::WhenModal<TForm4>([&](TForm4* shown) {
            shown->Edit3->setText(c.timeout);
            shown->Button1->click();
            stayedOpen = shown->isVisible();
            if (stayedOpen)
                shown->Button2->click();
        });
        const int result = form.exec();
        EXPECT_EQ(stayedOpen, c.refused);
        EXPECT_EQ(result, c.refused ? QDialog::Rejected : QDialog::Accepted);
        ASSERT_EQ(boxes.shown.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(boxes.shown[0].text, "Таймаут должен быть от 1 до 60 с");
            EXPECT_EQ(boxes.shown[0].caption, "Ошибка");
        }
    }
}

}  // namespace
