// Dotmosaic: the window program.

#include "SignalCleanup.h"
#include "Startup.h"

#include <QCoreApplication>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Chromium, behind the preview pane, refuses to start as root unless its
    // sandbox is turned off; its command-line switch is ignored by Qt 6.4.
    // Only as root, and only when the user has not decided otherwise.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Where a file system refuses unnamed files, a page being written has a
    // hidden name: every signal that ends the window removes it first.
    // Set before the preview's engine starts, which sets its own SIGPIPE.
    dotmosaic::endOnSignalsWithoutTemporaryPages();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return runWindowProgram(argc, argv);
}
