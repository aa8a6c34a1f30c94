#pragma once
// The busy cursor while the window thread is inside an exchange with the device: the windows
// take no input then. Restored however the scope is left; message boxes shown meanwhile show
// the ordinary cursor (see QtHooks.cpp).

#include <QApplication>
#include <QCursor>

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
