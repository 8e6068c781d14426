#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

// Builds the main window Form1.
std::unique_ptr<QWidget> buildMainWindow();

// What the window program's command line asks for.
struct WindowCommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString file;    // Run: the picture to choose at start, or empty
    QString problem; // UsageError: what is wrong, one line without a final period
};

// Reads the program's arguments (the program's name first). `strict` false
// leaves unknown options alone: they may be Qt's own (-platform NAME), which
// the application object takes away; only --help and --version count then.
WindowCommandLine parseWindowCommandLine(const QStringList& arguments, bool strict);

// The texts of --help and --version, as printed.
QString windowHelpText();
QString windowVersionText();

// The arguments less the options Qt's application object would take away
// (-platform NAME, -style NAME, -reverse, ...), with their values.
QStringList withoutQtOptions(const QStringList& arguments);

// Whether a display can be expected: a platform is named (QT_QPA_PLATFORM or
// -platform), or DISPLAY or WAYLAND_DISPLAY is set.
bool displayNamed(const QStringList& arguments);

// The window program from start to end: reads the command line (--help and
// --version print and return 0, a usage error returns 2), checks for a
// display (none: a usage error still returns 2, else one line on stderr
// naming what was tried, returns 1), builds the application
// object and the main window, shows the window, chooses the command line's
// FILE as Select Image would, and runs the event loop until the window
// closes. An exception escaping any of this is shown by the exception display
// (on stderr when the application object itself could not be built), and the
// program still ends normally with 0.
//
// `buildWindow` is there for the tests, which make the window's building fail
// on purpose; the program itself always uses buildMainWindow.
int runWindowProgram(int& argc, char** argv,
                     const std::function<std::unique_ptr<QWidget>()>& buildWindow = buildMainWindow);
