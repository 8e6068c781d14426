// The window's benchmarks, in the real window under the offscreen platform.
//
//   dotmosaic_window_bench PICTURE.bmp CONVERT ROUNDS
// Times Generate from the click to the completion box, next to
// dotmosaic-convert on the same picture.
//
//   dotmosaic_window_bench preview FOLDER WIDTH HEIGHT [SMALL_WIDTH SMALL_HEIGHT]
// Times the preview of a photo-like picture of WIDTH x HEIGHT (written into
// FOLDER): from the completion box's OK to the first paint of the pane, and
// to the label's "Load complete !!!" (the page itself, or the notice that it
// could not be shown); with the peak memory of the window and of the
// preview's render process. Given a small size too, the small picture is
// generated while the large one is still loading and its figures are the
// ones given. Once loaded, the pane is scrolled to the page's end, timed until
// its last row is held (at once for a page the engine holds whole; the
// viewer's block of the last rows for a larger one). The memory of the window
// and all its engine's processes together is sampled meanwhile. Afterwards
// another small picture is generated, to see that the window works as at
// start. Prints one line:
//   first-paint-s load-s outcome window-peak-MB preview-peak-MB works-after bound-MB end-s all-peak-MB
//
//   dotmosaic_window_bench jumps FOLDER
// Times the viewer where a person looks: from the completion box's OK to the
// pane whole (every 16 x 16 px of the view holding a dot) for a 1000 x 800
// photo-like picture; then, for one of 3000 x 2000, from the release of a
// scroll bar's thumb dragged by the mouse to five places to the pane whole
// again, grabbed every 30 ms, with the CPU seconds of the render process
// meanwhile, and whether the whole pane as first grabbed is the pane as it
// settles (no dot drawn later or drawn again); and the window's longest
// stall from the large page's completion box to its first screen. Prints
// one line:
//   first-screen-s jump-s... worst-jump-s renderer-cpu-s-a-jump settled stall-s
//
//   dotmosaic_window_bench startup
// Starts the window program as the program starts it (runWindowProgram),
// and times from the process's exec to the main window's native window
// made, exposed (mapped) and first painted, counting the native windows
// made for it (one when the window is not made anew). Prints one line:
//   windows-made made-s exposed-s painted-s

#include "PreviewViewer.h"
#include "Startup.h"
#include "Unit1.h"

#include "ModalAnswerer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlatformSurfaceEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void setUpPlatform()
{
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// A field in kilobytes of /proc/PID/status ("VmHWM", "VmRSS"), 0 when gone.
std::uint64_t statusKiB(qint64 pid, const char* field)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)) + 1)
                .trimmed()
                .split(' ')
                .value(0)
                .toULongLong();
    return 0;
}

// A photo-like picture, the same on every run: smooth noise (colours
// interpolated between random ones on a 24-pixel grid) in which every pixel
// differs from the one before it, so every pixel is a colour run of its own.
bool writePhoto(const QString& path, int width, int height)
{
    constexpr int kCell = 24;
    const int gridW = width / kCell + 2;
    const int gridH = height / kCell + 2;
    std::mt19937 random(20240611);
    std::vector<float> grid(static_cast<std::size_t>(gridW) * gridH * 3);
    for (float& v : grid)
        v = static_cast<float>(random() % 256);
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> bytes(54 + static_cast<std::size_t>(stride) * height, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<std::uint32_t>(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, static_cast<std::uint32_t>(stride) * height);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = bytes.data() + 54 + static_cast<std::size_t>(height - 1 - y) * stride;
        const int gy = y / kCell;
        const float fy = static_cast<float>(y % kCell) / kCell;
        int previous[3] = {-1, -1, -1};
        for (int x = 0; x < width; ++x) {
            const int gx = x / kCell;
            const float fx = static_cast<float>(x % kCell) / kCell;
            int c[3];
            for (int k = 0; k < 3; ++k) {
                auto at = [&](int i, int j) {
                    return grid[(static_cast<std::size_t>(j) * gridW + i) * 3 + k];
                };
                const float top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
                const float bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
                c[k] = static_cast<int>(std::lround(top * (1 - fy) + bottom * fy));
            }
            if (c[0] == previous[0] && c[1] == previous[1] && c[2] == previous[2])
                c[2] ^= 1;
            std::copy(c, c + 3, previous);
            row[x * 3] = static_cast<unsigned char>(c[2]); // blue, green, red
            row[x * 3 + 1] = static_cast<unsigned char>(c[1]);
            row[x * 3 + 2] = static_cast<unsigned char>(c[0]);
        }
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) &&
           out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

// Waits, with the event loop running, until `done` or `seconds` have passed.
bool waitFor(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(2000);
    }
    return true;
}

// Whether the pane shows a page: something beyond its white background that
// differs from what it showed before (`before`, the previous page or blank).
bool paneShowsNew(TForm1& form, const QImage& before)
{
    const QImage shot = form.WebBrowser1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const bool compare = before.size() == shot.size();
    int changed = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb c = shot.pixel(x, y);
            if (c != qRgb(255, 255, 255) && !(compare && before.pixel(x, y) == c) && ++changed > 50)
                return true;
        }
    return false;
}

QImage paneNow(TForm1& form)
{
    return form.WebBrowser1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The processes descended from this one (the engine's), this one first.
std::vector<qint64> processTree()
{
    std::map<qint64, std::vector<qint64>> children;
    QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The parent is the second field after the name's closing parenthesis.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields[1].toLongLong()].push_back(pid);
    }
    std::vector<qint64> tree = {::getpid()};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (qint64 child : children[tree[i]])
            tree.push_back(child);
    return tree;
}

std::uint64_t treeResidentKiB()
{
    std::uint64_t sum = 0;
    for (qint64 pid : processTree())
        sum += statusKiB(pid == ::getpid() ? 0 : pid, "VmRSS:");
    return sum;
}

// Whether the pane holds the last row of a page `rows` high: the viewer's
// blocks as it has them, or the page itself.
bool holdsLastRow(TForm1& form, int rows)
{
    auto answer = std::make_shared<std::optional<bool>>();
    form.WebBrowser1->page()->runJavaScript(
        QStringLiteral(
            "(function () { var e = document.getElementById('extent'); if (!e) return true;"
            " var last = -1; for (var b of e.children) last = Math.max(last, +b.dataset.k.split(',')[0]);"
            " return last + 64 >= %1; })()")
            .arg(rows),
        [answer](const QVariant& v) { *answer = v.toBool(); });
    waitFor([&] { return answer->has_value(); }, 10);
    return answer->value_or(false);
}

int previewBench(int argc, char** argv)
{
    setUpPlatform();
    PreviewViewer::registerScheme();
    QApplication app(argc, argv);
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const bool during = argc >= 7;
    const int smallWidth = during ? std::atoi(argv[5]) : 320;
    const int smallHeight = during ? std::atoi(argv[6]) : 220;
    const QString large = QStringLiteral("%1/photo-%2x%3.bmp").arg(folder).arg(width).arg(height);
    const QString small = QStringLiteral("%1/small-%2x%3.bmp").arg(folder).arg(smallWidth).arg(smallHeight);
    // Another picture than any before it, so that its paint can be told apart.
    const QString after = QStringLiteral("%1/after-300x200.bmp").arg(folder);
    if (!writePhoto(large, width, height) || !writePhoto(small, smallWidth, smallHeight) ||
        !writePhoto(after, 300, 200)) {
        std::fprintf(stderr, "cannot write the pictures in %s\n", argv[2]);
        return 1;
    }

    TForm1 form;
    form.OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    form.show();
    testmodal::ModalAnswerer answers(1);
    QElapsedTimer clock;
    clock.start();
    qint64 boxOk = -1;
    answers.afterOk = [&] { boxOk = clock.elapsed(); };

    // The preview's render processes and their peaks, read every 20 ms;
    // the notice's own renderer is not the page's and is left out.
    std::map<qint64, std::uint64_t> rendererPeakKiB;
    std::uint64_t allPeakKiB = 0;
    bool watching = true;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 pid = form.WebBrowser1->page() ? form.WebBrowser1->page()->renderProcessPid() : 0;
        if (watching && pid > 0)
            rendererPeakKiB[pid] = std::max(rendererPeakKiB[pid], statusKiB(pid, "VmHWM:"));
        if (watching)
            allPeakKiB = std::max(allPeakKiB, treeResidentKiB());
    });
    watch.start();

    auto generate = [&](const QString& picture) {
        answers.chooseFile(picture);
        form.Button3->click();
        boxOk = -1;
        form.Button1->click();
    };
    auto loaded = [&] { return form.Label2->text() == QStringLiteral("Load complete !!!"); };

    if (during) {
        const QImage blank = paneNow(form);
        generate(large);
        if (!waitFor([&] { return paneShowsNew(form, blank); }, 60)) {
            std::fprintf(stderr, "the large page never painted\n");
            return 1;
        }
    }
    const QImage before = paneNow(form);
    generate(during ? small : large);
    const qint64 start = boxOk;
    const bool painted = waitFor([&] { return paneShowsNew(form, before); }, 60);
    const qint64 firstPaint = painted ? clock.elapsed() : -1;
    const bool finished = waitFor(loaded, 900);
    const qint64 end = clock.elapsed();
    const QUrl shown = form.WebBrowser1->url();
    const char* outcome = !finished                                                 ? "timeout"
                          : shown.isLocalFile()                                     ? "page"
                          : shown.scheme() == QLatin1String(PreviewViewer::kScheme) ? "viewer"
                                                                                    : "notice";
    // To the page's end, as the End key would.
    QElapsedTimer scrolling;
    scrolling.start();
    form.WebBrowser1->page()->runJavaScript(
        QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight)"));
    const int rows = during ? smallHeight : height;
    const bool reachedEnd = finished && waitFor([&] { return holdsLastRow(form, rows); }, 60);
    const double endSeconds = reachedEnd ? scrolling.elapsed() / 1000.0 : -1;
    waitFor([] { return false; }, 1); // what the end's blocks cost, sampled
    watching = false;
    std::uint64_t previewPeak = 0;
    for (const auto& [pid, peak] : rendererPeakKiB)
        previewPeak = std::max(previewPeak, peak);

    // The window as at start: a small picture once more.
    const QImage last = paneNow(form);
    generate(after);
    const bool worksAfter = waitFor(loaded, 120) && !form.WebBrowser1->url().isEmpty() &&
                            waitFor([&] { return paneShowsNew(form, last); }, 30);

    std::printf("%s %.2f %s %llu %llu %s %llu %s %llu\n",
                painted ? QByteArray::number((firstPaint - start) / 1000.0, 'f', 2).constData() : "-",
                (end - start) / 1000.0, outcome,
                static_cast<unsigned long long>(statusKiB(0, "VmHWM:") / 1024),
                static_cast<unsigned long long>(previewPeak / 1024), worksAfter ? "yes" : "no",
                static_cast<unsigned long long>(form.previewMemoryBound() / (1024 * 1024)),
                reachedEnd ? QByteArray::number(endSeconds, 'f', 2).constData() : "-",
                static_cast<unsigned long long>(allPeakKiB / 1024));
    return 0;
}

int generateBench(int argc, char** argv)
{
    setUpPlatform();
    PreviewViewer::registerScheme();
    QApplication app(argc, argv);
    // Absolute: choosing the picture makes its folder the current one.
    const QString picture = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString convert = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int rounds = std::max(1, std::atoi(argv[3]));

    TForm1 form;
    form.OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    form.show();
    QElapsedTimer clock;
    qint64 untilBox = -1;
    // Answers the dialog with the picture and notes when the box comes up.
    testmodal::ModalAnswerer answers(1);
    answers.beforeOk = [&](const testmodal::SeenBox&) {
        if (untilBox < 0)
            untilBox = clock.elapsed();
    };
    answers.chooseFile(picture);
    form.Button3->click();

    std::vector<double> window;
    std::vector<double> batch;
    for (int round = 0; round < rounds; ++round) {
        untilBox = -1;
        clock.start();
        form.Button1->click();
        window.push_back(untilBox / 1000.0);

        QElapsedTimer batchClock;
        batchClock.start();
        if (QProcess::execute(convert, {picture}) != 0) {
            std::fprintf(stderr, "dotmosaic-convert failed\n");
            return 1;
        }
        batch.push_back(batchClock.elapsed() / 1000.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("Generate in the window (click to completion box): %.3f s median of %d\n", median(window),
                rounds);
    std::printf("dotmosaic-convert on the same picture:             %.3f s median of %d\n", median(batch),
                rounds);
    std::printf("ratio: %.2fx\n", median(window) / median(batch));
    return 0;
}

constexpr int kScrollBar = 15;

// The pane as a person sees it.
QImage paneShot(TForm1& form)
{
    return form.WebBrowser1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether every 16 x 16 px of the view (the pane less its scroll bars)
// holds a dot: something other than the page's black and a blank page's
// white. No block is missing.
bool whole(const QImage& pane)
{
    constexpr int kTile = 16;
    const int width = pane.width() - kScrollBar;
    const int height = pane.height() - kScrollBar;
    for (int top = 0; top + kTile <= height; top += kTile)
        for (int left = 0; left + kTile <= width; left += kTile) {
            bool dot = false;
            for (int y = top; y < top + kTile && !dot; ++y)
                for (int x = left; x < left + kTile && !dot; ++x) {
                    const QRgb c = pane.pixel(x, y) & 0xFFFFFF;
                    dot = c != 0 && c != 0xFFFFFF;
                }
            if (!dot)
                return false;
        }
    return true;
}

// Where the thumb of a scroll bar is in a shot of the pane: its first and
// last pixel along the track (between the arrow buttons), or -1, -1.
std::pair<int, int> thumbIn(const QImage& pane, bool vertical)
{
    const int length = vertical ? pane.height() : pane.width();
    std::pair<int, int> thumb = {-1, -1};
    for (int along = kScrollBar; along < length - 2 * kScrollBar; ++along) {
        const QRgb c = vertical ? pane.pixel(pane.width() - kScrollBar / 2 - 1, along)
                                : pane.pixel(along, pane.height() - kScrollBar / 2 - 1);
        if (qGray(c) < 225) {
            if (thumb.first < 0)
                thumb.first = along;
            thumb.second = along;
        }
    }
    return thumb;
}

// Grabs the pane every 30 ms until `done` says of a grab that it is whole:
// the seconds until then, or -1 after `seconds`; that grab in `shot`.
double untilWhole(TForm1& form, double seconds, QImage& shot,
                  const std::function<bool(const QImage&)>& done = whole)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 grabbed = clock.elapsed();
        shot = paneShot(form);
        if (done(shot))
            return static_cast<double>(clock.elapsed()) / 1000.0;
        if (clock.elapsed() > seconds * 1000)
            return -1;
        waitFor([&] { return clock.elapsed() >= grabbed + 30; }, 1);
    }
}

// The CPU seconds (user and system) a process has had, 0 when it is gone.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The pane once two grabs 100 ms apart agree.
QImage settled(TForm1& form)
{
    QImage last = paneShot(form);
    for (int i = 0; i < 100; ++i) {
        waitFor([] { return false; }, 0.1);
        QImage now = paneShot(form);
        if (now == last)
            break;
        last = std::move(now);
    }
    return last;
}

// Drags the thumb of one of the pane's scroll bars (`vertical`, or the one
// along the bottom) with the mouse, from where it is to `fraction` of its
// track: where its first pixel is to be, or -1 when there is no thumb.
int dragThumb(TForm1& form, bool vertical, double fraction)
{
    QWidget& pane = *form.WebBrowser1;
    const QImage shot = paneShot(form);
    const auto [start, end] = thumbIn(shot, vertical);
    if (start < 0)
        return -1;
    const int length = vertical ? pane.height() : pane.width();
    const int travel = length - 3 * kScrollBar - (end - start + 1);
    const int target = kScrollBar + static_cast<int>(fraction * travel);
    auto at = [&](int along) {
        return pane.mapTo(&form, vertical ? QPoint(pane.width() - kScrollBar / 2 - 1, along)
                                          : QPoint(along, pane.height() - kScrollBar / 2 - 1));
    };
    QWindow* window = form.windowHandle();
    const int grip = (start + end) / 2;
    const int to = grip + target - start;
    QTest::mouseMove(window, at(grip));
    QTest::mousePress(window, Qt::LeftButton, {}, at(grip));
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step) {
        // As a hand moves: the engine takes each move in turn.
        waitFor([] { return false; }, 0.02);
        QTest::mouseMove(window, at(grip + (to - grip) * step / kSteps));
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(to));
    return target;
}

int jumpsBench(int argc, char** argv)
{
    setUpPlatform();
    PreviewViewer::registerScheme();
    QApplication app(argc, argv);
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QString loading = folder + QStringLiteral("/photo-1000x800.bmp");
    const QString large = folder + QStringLiteral("/photo-3000x2000.bmp");
    if (!writePhoto(loading, 1000, 800) || !writePhoto(large, 3000, 2000)) {
        std::fprintf(stderr, "cannot write the pictures in %s\n", argv[2]);
        return 1;
    }
    TForm1 form;
    form.OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    form.show();
    testmodal::ModalAnswerer answers(1);
    QElapsedTimer clock;
    clock.start();
    qint64 boxOk = -1;
    answers.afterOk = [&] { boxOk = clock.elapsed(); };
    auto generate = [&](const QString& picture) {
        answers.chooseFile(picture);
        form.Button3->click();
        boxOk = -1;
        form.Button1->click();
    };
    auto loaded = [&] { return form.Label2->text() == QStringLiteral("Load complete !!!"); };

    QImage shot;
    generate(loading);
    const bool firstWhole = untilWhole(form, 60, shot) >= 0;
    const double firstScreen = firstWhole ? static_cast<double>(clock.elapsed() - boxOk) / 1000.0 : -1;
    waitFor(loaded, 120);

    // The window's longest stall from the completion box's OK to the large
    // page shown whole: the longest time between two turns of its event
    // loop, which a timer of 5 ms ticks.
    qint64 lastTurn = -1;
    qint64 longestStall = 0;
    bool stallsCount = true;
    QTimer turns;
    turns.setInterval(5);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (stallsCount && boxOk >= 0)
            longestStall = std::max(longestStall, now - std::max(lastTurn, boxOk));
        lastTurn = now;
    });
    turns.start();
    generate(large);
    if (!waitFor(loaded, 300) || untilWhole(form, 60, shot) < 0) {
        std::fprintf(stderr, "the large page never showed whole\n");
        return 1;
    }
    stallsCount = false;
    settled(form);
    form.activateWindow();
    const std::vector<std::pair<bool, double>> places = {
        {true, 0.35}, {true, 0.8}, {false, 0.6}, {true, 0.1}, {false, 0.95}};
    std::vector<double> jumps;
    std::vector<double> cpu;
    bool allSettled = true;
    for (const auto& [vertical, fraction] : places) {
        const qint64 renderer = form.WebBrowser1->page()->renderProcessPid();
        const double before = cpuSeconds(renderer);
        const int thumbBefore = thumbIn(paneShot(form), vertical).first;
        const int target = dragThumb(form, vertical, fraction);
        if (target < 0) {
            std::fprintf(stderr, "no scroll bar's thumb found\n");
            return 1;
        }
        // Grabbed every 30 ms until the thumb has stayed put for half a
        // second with the pane whole: the time is that of the first grab
        // from which on the pane showed that place, whole.
        QElapsedTimer since;
        since.start();
        double seconds = -1;
        qint64 runSince = -1; // the first grab of the latest run at one place, whole
        int runThumb = -1;
        QImage runFirst;
        while (since.elapsed() < 30000) {
            const qint64 grabbed = since.elapsed();
            shot = paneShot(form);
            const int thumb = thumbIn(shot, vertical).first;
            const bool drawn = whole(shot);
            if (!drawn || thumb != runThumb || runSince < 0) {
                runSince = drawn ? grabbed : -1;
                runThumb = thumb;
                runFirst = shot;
            }
            if (runSince >= 0 && thumb != thumbBefore && grabbed - runSince >= 500) {
                seconds = static_cast<double>(runSince) / 1000.0;
                break;
            }
            waitFor([&] { return since.elapsed() >= grabbed + 30; }, 1);
        }
        jumps.push_back(seconds);
        cpu.push_back(cpuSeconds(renderer) - before);
        allSettled = allSettled && seconds >= 0 && settled(form) == runFirst;
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("%.2f", firstScreen);
    double worst = 0;
    for (const double seconds : jumps) {
        std::printf(" %.2f", seconds);
        worst = seconds < 0 || worst < 0 ? -1 : std::max(worst, seconds);
    }
    std::printf(" %.2f %.2f %s %.2f\n", worst, cpu[cpu.size() / 2], allSettled ? "yes" : "no",
                static_cast<double>(longestStall) / 1000.0);
    return 0;
}

// Seconds since the process's exec, from the kernel's start time (in clock
// ticks since boot) and the boot time clock.
double sinceExec()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The start time is the 22nd field, the 20th after the name's ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / static_cast<double>(::sysconf(_SC_CLK_TCK));
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started;
}

// Watches the main window: each native window made for it, its exposure and
// its first paint once exposed; closes it once it has shown for a while
// without a native window made anew.
class StartupWatch : public QObject {
public:
    explicit StartupWatch(QWidget* window) : window_(window)
    {
        qApp->installEventFilter(this);
        settle_.setSingleShot(true);
        settle_.setInterval(1500);
        connect(&settle_, &QTimer::timeout, window_, &QWidget::close);
    }

    void report() const { std::printf("%d %.3f %.3f %.3f\n", made_, madeAt_, exposedAt_, paintedAt_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QWindow* native = window_->windowHandle();
        if (event->type() == QEvent::PlatformSurface && native != nullptr && watched == native &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            ++made_;
            madeAt_ = sinceExec();
            exposedAt_ = paintedAt_ = -1;
            settle_.stop();
        } else if (event->type() == QEvent::Expose && watched == native && native->isExposed() &&
                   exposedAt_ < 0) {
            exposedAt_ = sinceExec();
        } else if (event->type() == QEvent::Paint && watched == window_ && exposedAt_ >= 0 &&
                   paintedAt_ < 0) {
            paintedAt_ = sinceExec();
            settle_.start();
        }
        return false;
    }

private:
    QWidget* window_;
    QTimer settle_;
    int made_ = 0;
    double madeAt_ = -1;
    double exposedAt_ = -1;
    double paintedAt_ = -1;
};

int startupBench(int argc, char** argv)
{
    setUpPlatform();
    std::unique_ptr<StartupWatch> watch;
    // The program's own start, less the first argument ("startup").
    std::vector<char*> arguments = {argv[0]};
    int count = 1;
    const int result = runWindowProgram(count, arguments.data(), [&]() -> std::unique_ptr<QWidget> {
        std::unique_ptr<QWidget> window = buildMainWindow();
        watch = std::make_unique<StartupWatch>(window.get());
        return window;
    });
    (void)argc;
    if (watch == nullptr)
        return 1;
    watch->report();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "jumps") == 0)
        return jumpsBench(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "startup") == 0)
        return startupBench(argc, argv);
    if (argc >= 5 && std::strcmp(argv[1], "preview") == 0)
        return previewBench(argc, argv);
    if (argc == 4)
        return generateBench(argc, argv);
    std::fprintf(stderr,
                 "usage: dotmosaic_window_bench PICTURE.bmp CONVERT ROUNDS\n"
                 "       dotmosaic_window_bench preview FOLDER WIDTH HEIGHT [SMALL_WIDTH SMALL_HEIGHT]\n"
                 "       dotmosaic_window_bench jumps FOLDER\n"
                 "       dotmosaic_window_bench startup\n");
    return 2;
}
