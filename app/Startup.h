#pragma once

#include <QWidget>

#include <functional>
#include <memory>

// Builds the main window Form1.
std::unique_ptr<QWidget> buildMainWindow();

// The window program from start to end: builds the application object and
// the main window, shows the window and runs the event loop until it closes.
// An exception escaping any of this is shown by the exception display (on
// stderr when the application object itself could not be built), and the
// program still ends normally. Returns the exit code, 0.
//
// `buildWindow` is there for the tests, which make the window's building fail
// on purpose; the program itself always uses buildMainWindow.
int runWindowProgram(int& argc, char** argv,
                     const std::function<std::unique_ptr<QWidget>()>& buildWindow = buildMainWindow);
