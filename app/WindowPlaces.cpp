#include "app/WindowPlaces.h"

#include <algorithm>

namespace {

// The log is never made lower than this to fit below the main window.
constexpr int LowestLog = 120;

int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

WindowPlaces PlaceWindows(const QRect& desktop, const QSize& mainFrame, const QSize& logFrame) {
    WindowPlaces places;
    places.LogSize = logFrame;
    QRect main(QPoint(), mainFrame);
    main.moveCenter(desktop.center());
    main.moveTopLeft(
        QPoint(std::max(main.left(), desktop.left()), std::max(main.top(), desktop.top())));
    places.Main = main.topLeft();

    // Beside the main window, on its right.
    if (main.right() + logFrame.width() <= desktop.right()) {
        places.Log = QPoint(main.right() + 1, Clamp(main.top(), desktop.top(),
                                                    desktop.bottom() + 1 - logFrame.height()));
        return places;
    }
    // Below it; when the centred place leaves too little room, the main window goes up.
    const int roomBelow = desktop.bottom() - main.bottom();
    if (roomBelow < logFrame.height()) {
        const int lift = std::min(logFrame.height() - roomBelow, main.top() - desktop.top());
        main.translate(0, -lift);
        places.Main = main.topLeft();
    }
    const int height =
        std::max(LowestLog, std::min(logFrame.height(), desktop.bottom() - main.bottom()));
    places.LogSize.setHeight(height);
    places.Log = QPoint(Clamp(main.left(), desktop.left(), desktop.right() + 1 - logFrame.width()),
                        std::min(main.bottom() + 1, desktop.bottom() + 1 - height));
    return places;
}
