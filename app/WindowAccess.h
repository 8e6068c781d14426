#pragma once

#include <QWidget>

// How the window shows to assistive technology (AT-SPI): `window` as a
// frame, the role a top-level window has, rather than as a plain filler.
void exposeAsFrame(QWidget* window);

// The windows the preview's engine renders into off screen are no windows
// of the program to a user: kept out of the program's accessible tree,
// where each would show as a stray frame. Called whenever the engine may
// have made one.
void keepOffscreenWindowsUnlisted();
