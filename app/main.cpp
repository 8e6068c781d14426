// Dotmosaic: the window program.

#include "ErrorDisplay.h"
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Chromium, behind the preview pane, refuses to start as root unless its
    // sandbox is turned off; its command-line switch is ignored by Qt 6.4.
    // Only as root, and only when the user has not decided otherwise.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/dotmosaic.ico")));
    try {
        TForm1 Form1;
        Form1.show();
        application.exec();
    } catch (const std::exception& error) {
        showException(QString::fromUtf8(error.what()));
    }
    return 0;
}
