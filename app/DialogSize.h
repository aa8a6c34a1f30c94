#pragma once
// Dialog frames: the room a caption takes in a title bar, and dialogs that keep the size their
// controls give them.

#include <QDialog>
#include <QLayout>
#include <QString>
#include <QStringList>

// The width a window needs for its caption to show whole in its title bar, beside the window's
// icon and its buttons (title bars set their text in bold).
int CaptionRoom(const QWidget& window, const QString& caption);

// Makes the layout at least `width` wide without adding a row or a gap to it.
void AddWidthFloor(QLayout& layout, int width);

// The dialog takes the size its controls give it, at least as wide as each of its captions
// needs: the user cannot resize or maximise it, and it shrinks back when a control that it
// showed for a while (a progress bar, controls of another device generation) goes again.
void KeepDialogSize(QDialog& dialog, const QStringList& captions);
