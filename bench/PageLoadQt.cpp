// A page's load time in Qt WebEngine, the window's engine, outside the window.
//
//   dotmosaic_page_load_qt PAGE.html WIDTH HEIGHT [SHOT.png]
//   dotmosaic_page_load_qt URL WIDTH HEIGHT
// Loads the page into a WIDTH x HEIGHT view (under the offscreen platform
// unless QT_QPA_PLATFORM says otherwise) and prints the seconds from the
// load's start to loadFinished, then the render process's peak memory in MB,
// on one line. Exits 1 when the load fails or the render process ends.
// Given SHOT.png, it then grabs the view into it once the engine has drawn a
// frame of the loaded page, to measure the dots' shape in this engine.
// Given a URL (bench/page_load.py's timing harness), it loads it and stays
// until it is ended: the harness reports its own times.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// VmHWM of a process in MB, 0 when it is gone.
double peakMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: dotmosaic_page_load_qt PAGE.html WIDTH HEIGHT [SHOT.png]\n");
        return 2;
    }
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(std::atoi(argv[2]), std::atoi(argv[3]));
    view.show();
    QElapsedTimer clock;
    int status = 1;
    const bool harness = std::strstr(argv[1], "://") != nullptr;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool ok) {
        if (harness)
            return;
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        std::printf("%.3f %.0f\n", seconds, peakMB(view.page()->renderProcessPid()));
        status = ok ? 0 : 1;
        if (argc == 4 || !ok) {
            app.quit();
            return;
        }
        // The engine draws the loaded page over several frames: grab the view
        // until two grabs a frame apart are the same, then save that one.
        auto previous = std::make_shared<QImage>();
        auto tries = std::make_shared<int>(0);
        auto grabWhenStill = std::make_shared<std::function<void()>>();
        *grabWhenStill = [&, previous, tries, grabWhenStill] {
            const QImage shot = view.grab().toImage();
            if ((shot != *previous || shot.isNull()) && ++*tries < 600) {
                *previous = shot;
                QTimer::singleShot(50, *grabWhenStill);
                return;
            }
            if (!shot.save(QString::fromLocal8Bit(argv[4])))
                status = 1;
            app.quit();
        };
        QTimer::singleShot(50, *grabWhenStill);
    });
    QObject::connect(view.page(), &QWebEnginePage::renderProcessTerminated, [&] { app.quit(); });
    clock.start();
    view.load(harness ? QUrl(QString::fromLocal8Bit(argv[1]))
                      : QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    app.exec();
    return status;
}
