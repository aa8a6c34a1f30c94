// Where the main window and the exchange log open on desktops of the usual sizes: neither
// covers the other and both lie within the desktop.

#include "app/WindowPlaces.h"

#include <gtest/gtest.h>

namespace {

struct PlaceCase {
    QRect desktop;
    QSize main, log;
};

TEST(WindowPlacesTest, TheLogOpensBesideOrBelowTheMainWindowWithinTheDesktop) {
    const PlaceCase cases[] = {
        {QRect(0, 0, 1920, 1040), QSize(576, 436), QSize(486, 326)},  // beside it
        {QRect(0, 0, 1280, 1024), QSize(576, 436), QSize(486, 326)},
        {QRect(0, 0, 1024, 768), QSize(576, 436), QSize(486, 326)},
        {QRect(0, 28, 1024, 740), QSize(576, 436), QSize(486, 326)},  // below a panel
        {QRect(0, 0, 800, 600), QSize(560, 400), QSize(480, 300)},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.desktop.width()) + "x" + std::to_string(c.desktop.height()));
        const WindowPlaces places = PlaceWindows(c.desktop, c.main, c.log);
        const QRect main(places.Main, c.main), log(places.Log, places.LogSize);
        EXPECT_FALSE(main.intersects(log));
        EXPECT_TRUE(c.desktop.contains(main));
        EXPECT_TRUE(c.desktop.contains(log));
        EXPECT_EQ(c.log.width(), log.width());
        EXPECT_GE(log.height(), 120);
    }
    // Where there is room the main window stays in the middle of the desktop.
    const WindowPlaces wide =
        PlaceWindows(QRect(0, 0, 1920, 1040), QSize(576, 436), QSize(486, 326));
    EXPECT_EQ(QPoint(672, 302), wide.Main);
    EXPECT_EQ(QSize(486, 326), wide.LogSize);
}

}  // namespace
