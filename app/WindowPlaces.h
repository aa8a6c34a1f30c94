#pragma once
// Where the main window and the exchange log open: the main window centred on the desktop, the
// log beside it or below it, both within the desktop and neither covering the other.

#include <QPoint>
#include <QRect>
#include <QSize>

struct WindowPlaces {
    QPoint Main;    // top left corner of the main window's frame
    QPoint Log;     // top left corner of the log's frame
    QSize LogSize;  // the log's frame, made lower when nothing else leaves room
};

// desktop: the available area; mainFrame and logFrame: the windows' frame sizes.
WindowPlaces PlaceWindows(const QRect& desktop, const QSize& mainFrame, const QSize& logFrame);
