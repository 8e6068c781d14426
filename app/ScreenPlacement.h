#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

// Where a window's frame goes so that all of it is on a screen: the wanted
// place where it fits, else moved back from the edges it crosses just far
// enough, and to the left and top edges when it is larger than the screen.
QPoint fittedFramePosition(const QRect& frame, const QRect& available);

// Places a top-level window at its stored position, so far as all of it
// stays on the screen that holds that position (its available part, less
// panels). The frame's size is known only once the window manager has
// framed the window: the place is checked again at each showing and
// whenever the frame's margins change, never when the user moves the
// window. Where the platform places windows itself (Wayland), this changes
// nothing.
void placeOnScreen(QWidget* window, const QPoint& stored);

// On Wayland, has Qt Quick (the preview's surface) draw in software, which
// keeps the window's drawing in shared memory as a window without the
// preview draws. Drawn through OpenGL, the window's first frame goes out at
// its size without the title bar Qt draws around it, and the compositor
// places the window for that smaller frame: its bottom then falls below
// the screen's edge where the compositor put it low. Called before the
// first window with a preview is made; nothing elsewhere.
void drawQuickInSoftwareOnWayland();

// Calls `redraw` before `widget` paints at a device pixel ratio other than
// the one it last painted at (the window moved to a screen of another scale).
void redrawOnNewScale(QWidget* widget, std::function<void()> redraw);
