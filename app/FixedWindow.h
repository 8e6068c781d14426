#pragma once

#include <QWidget>

// Keeps a window of fixed size in its normal state, whatever asks for it to
// be maximised or full screen: the window manager, the compositor, the
// title bar Qt draws itself on Wayland (whose maximise box Qt 6.4 always
// shows) or a program's own call.
//
// On X11 the window manager leaves a fixed window's size alone; the window
// is simply asked back to its normal state. A Wayland compositor, once it
// has told a window to be maximised, holds it to the screen's size, and
// ends the connection (and with it the program) when the window keeps its
// own. There the window takes the size it is told for that moment, then
// asks to be normal again, and takes its fixed size back once the
// compositor has let it go.
void keepFixedSize(QWidget* window);
