#pragma once

#include <QMessageBox>
#include <QString>

#include "UserMessages.h"

#include <exception>
#include <new>
#include <utility>

// The application's title: the program file's name without its folder, cut at
// its first ".", with every character after the first in lower case.
QString applicationTitle(const QString& programPath);

// An error message as the error box shows it: a "." is appended unless the
// message is empty or its last byte (of its UTF-8 form) sorts at or below ".",
// as ")", "!", " " and "." do. Letters, digits, "/", ":" and the bytes of
// multi-byte characters take the dot.
QString withFinalPeriod(const QString& message);

// Shows a modal message box owned by the application (every window of the
// program is disabled while it shows) with one OK button, and returns when it
// is dismissed. It is centred on the active window (else the shown main
// window) and wide enough for its caption. The text is shown as typed: never read as markup, so a file
// name such as "new<b>photo</b>.bmp" shows its brackets. Where `selectable`,
// its text can be selected with the mouse or the keyboard, and copied.
void showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                    bool selectable = false);

// Shows one error: a modal box with the stop icon, the application title as
// caption, the message with its final period, and an OK button. Every window
// of the program is disabled while it shows.
void showException(const QString& message);

// Runs a handler and shows any exception that escapes it. Qt's own frames
// must never be unwound by an exception, so every connected handler runs
// through this.
template <class Handler> void guarded(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::bad_alloc&) {
        showException(QString::fromStdString(dotmosaic::notEnoughMemory()));
    } catch (const std::exception& error) {
        showException(QString::fromUtf8(error.what()));
    } catch (...) {
        showException(QStringLiteral("Unknown error"));
    }
}
