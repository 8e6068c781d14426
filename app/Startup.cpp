#include "Startup.h"

#include "ErrorDisplay.h"
#include "Unit1.h"
#include "UserMessages.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <exception>

namespace {

QString currentExceptionMessage()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QString::fromStdString(dotmosaic::notEnoughMemory());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

std::unique_ptr<QWidget> buildMainWindow()
{
    return std::make_unique<TForm1>();
}

int runWindowProgram(int& argc, char** argv, const std::function<std::unique_ptr<QWidget>()>& buildWindow)
{
    // Outlives the guarded block, so that the exception display can show.
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        application->setWindowIcon(QIcon(QStringLiteral(":/dotmosaic.ico")));
        const std::unique_ptr<QWidget> Form1 = buildWindow();
        Form1->show();
        application->exec();
    } catch (...) {
        const QString message = currentExceptionMessage();
        bool shown = false;
        if (application != nullptr) {
            try {
                showException(message);
                shown = true;
            } catch (...) {
            }
        }
        if (!shown)
            std::fprintf(stderr, "dotmosaic: %s\n", withFinalPeriod(message).toLocal8Bit().constData());
    }
    return 0;
}
