// A page's load time in Qt WebEngine, the window's engine, outside the window.
//
//   dotmosaic_page_load_qt PAGE.html WIDTH HEIGHT [SHOT.png]
//   dotmosaic_page_load_qt URL WIDTH HEIGHT
// Loads the page into a WIDTH x HEIGHT view (under the offscreen platform
// unless QT_QPA_PLATFORM says otherwise) and prints the seconds from the
// load's start to loadFinished, then the render process's peak memory in MB,
// on one line. Exits 1 when the load fails or the render process ends.
// Given SHOT.png, it then grabs the view into it once the engine has drawn the
// loaded page down to its last row (or the view's bottom row), to measure the
// dots' shape in this engine.
// Given a URL (bench/page_load.py's timing harness), it loads it and stays
// until it is ended: the harness reports its own times.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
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
        // The engine draws a loaded page over several frames, and two grabs a
        // moment apart can match while its last rows are still to come. So the
        // document is asked where its last dot lies (in the view, or the view's
        // bottom row when the page is taller) and its colour, two animation
        // frames after the load, and the view is grabbed until that dot's box
        // shows a pixel other than the black background and the grab matches
        // the one before it.
        auto tries = std::make_shared<int>(0);
        auto previous = std::make_shared<QImage>();
        auto askLastRow = std::make_shared<std::function<void()>>();
        auto grabLastRow = std::make_shared<std::function<void(QVariantList)>>();
        *grabLastRow = [&, tries, previous, grabLastRow](QVariantList box) {
            const QImage shot = view.grab().toImage();
            const double ratio = box.value(4).toDouble();
            const int top = std::max(0, static_cast<int>(box.value(0).toDouble() * ratio));
            const int bottom =
                std::min(shot.height(), static_cast<int>(box.value(1).toDouble() * ratio + 0.999));
            const int left = std::max(0, static_cast<int>(box.value(2).toDouble() * ratio));
            const int right =
                std::min(shot.width(), static_cast<int>(box.value(3).toDouble() * ratio + 0.999));
            // A last dot of the background's own colour cannot be told from
            // an undrawn one: its row is taken as drawn.
            bool inked =
                box.value(5).toString() == QLatin1String("rgb(0, 0, 0)") || bottom <= top || right <= left;
            for (int y = top; y < bottom && !inked; ++y)
                for (int x = left; x < right && !inked; ++x)
                    inked = (shot.pixel(x, y) & 0xffffffu) != 0;
            const bool drawn = !shot.isNull() && inked && shot == *previous;
            *previous = shot;
            if (!drawn && ++*tries < 1500) {
                QTimer::singleShot(20, [grabLastRow, box] { (*grabLastRow)(box); });
                return;
            }
            if (!drawn) {
                std::fprintf(stderr, "dotmosaic_page_load_qt: the page's last row was never drawn\n");
                status = 1;
            } else if (!shot.save(QString::fromLocal8Bit(argv[4]))) {
                status = 1;
            }
            app.quit();
        };
        *askLastRow = [&, askLastRow, grabLastRow] {
            view.page()->runJavaScript(QStringLiteral("window.dotmosaicLastRow"), [=](const QVariant& box) {
                if (box.toList().size() == 6)
                    (*grabLastRow)(box.toList());
                else
                    QTimer::singleShot(20, *askLastRow);
            });
        };
        view.page()->runJavaScript(QString::fromUtf8(R"js(
            requestAnimationFrame(() => requestAnimationFrame(() => {
                const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
                let node = document.body;
                while (node.lastChild)
                    node = node.lastChild;
                walker.currentNode = node;
                let text = node.nodeType === Node.TEXT_NODE ? node : walker.previousNode();
                while (text && text.data.lastIndexOf(".") < 0)
                    text = walker.previousNode();
                let box = [0, 0, 0, 0, devicePixelRatio, "rgb(0, 0, 0)"];
                if (text) {
                    const at = text.data.lastIndexOf(".");
                    const range = document.createRange();
                    range.setStart(text, at);
                    range.setEnd(text, at + 1);
                    const rect = range.getBoundingClientRect();
                    box = [Math.min(rect.top, innerHeight - 1), Math.min(rect.bottom, innerHeight), rect.left,
                           rect.right, devicePixelRatio, getComputedStyle(text.parentElement).color];
                }
                window.dotmosaicLastRow = box;
            }));
        )js"));
        (*askLastRow)();
    });
    QObject::connect(view.page(), &QWebEnginePage::renderProcessTerminated, [&] { app.quit(); });
    clock.start();
    // A relative PAGE is taken from the current folder.
    view.load(harness ? QUrl(QString::fromLocal8Bit(argv[1]))
                      : QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()));
    app.exec();
    return status;
}
