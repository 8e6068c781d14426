// The window on screens of every size and scale, under the offscreen
// platform with the screen and scale ctest gives each mode:
//   dotmosaic_screen_tests sharp|dots|fits|small|boxes|quiet
// "sharp" (scale 2): the image pane's grab is the 1-px checkerboard doubled,
//   black and white only.
// "dots" (at the scale ctest gives, 1 or 2): in the preview's grab of a
//   picture of pure red, green, blue and white blocks, every dot's brightest
//   pixel is its colour within 8 levels, the dots 2 x 2 px apart.
// "fits" (a 1280 x 1024 screen): the window keeps its stored position.
// "small" (1366 x 768 at scale 1.25): the window is moved just far enough to
//   be all on the screen, keeping its stored left edge.
// "boxes" (2560 x 1600): the completion box is centred on the window, not on
//   the screen, and wide enough for its caption.
// "quiet": the program starts and ends without the preview engine's set-up
//   report on stderr, while other messages still show.

#include "Startup.h"
#include "Unit1.h"

#include "BmpWriter.h"
#include "ModalAnswerer.h"
#include "TestFiles.h"
#include "WindowTestProcess.h"

#include "PreviewViewer.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    }
}

std::string text(const QRect& r)
{
    return QStringLiteral("(%1, %2) %3 x %4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

struct Window {
    testfiles::ScratchDir dir;
    testmodal::ModalAnswerer answers;
    TForm1 form;

    Window()
    {
        form.OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
        form.show();
        check(QTest::qWaitForWindowExposed(&form), "the window shows");
    }

    // Select Image with a picture of these pixels typed into the dialog.
    void select(int width, int height, const std::vector<std::uint32_t>& pixels)
    {
        const std::string path = (dir.path() / "picture.bmp").string();
        testfiles::writeFile(path, testfiles::bmp24(width, height, pixels));
        answers.chooseFile(QString::fromStdString(path));
        form.Button3->click();
    }
};

void sharp()
{
    Window window;
    check(window.form.devicePixelRatioF() == 2.0, "the window is drawn at a device pixel ratio of 2");
    // 7 x 5: black where x + y is even, white where odd.
    const int width = 7, height = 5;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back((x + y) % 2 == 0 ? 0x000000 : 0xFFFFFF);
    window.select(width, height, pixels);

    const QImage pane = window.form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    check(pane.size() == QSize(2 * width, 2 * height), "the pane's grab is twice the picture's size");
    int wrong = 0;
    for (int y = 0; y < pane.height(); ++y)
        for (int x = 0; x < pane.width(); ++x) {
            const QRgb want = (x / 2 + y / 2) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            if (pane.pixel(x, y) != want) {
                if (wrong++ == 0)
                    std::fprintf(stderr, "device pixel (%d, %d) is %06x\n", x, y,
                                 pane.pixel(x, y) & 0xFFFFFF);
            }
        }
    check(wrong == 0, "each picture pixel is a 2 x 2 block of pure black or white");
}

// Red and green above blue and white, 0x00BBGGRR.
std::uint32_t blockColour(int x, int y, int width, int height)
{
    static constexpr std::uint32_t kBlocks[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    return kBlocks[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// The dots of the blocks picture whose brightest pixel on `shot` is not
// their colour within 8 levels, each as a line; the dots `pitch` device
// pixels apart from the top left of the ink.
std::vector<std::string> wrongDots(const QImage& shot, int width, int height, int pitch)
{
    constexpr int kSlack = 8;
    int left = shot.width();
    int top = shot.height();
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            if (std::max({qRed(c), qGreen(c), qBlue(c)}) > kSlack) {
                left = std::min(left, x);
                top = std::min(top, y);
            }
        }
    if (left == shot.width())
        return {"no dots on the grab"};
    std::vector<std::string> wrong;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            QRgb brightest = 0;
            int most = -1;
            for (int y = top + j * pitch; y < top + (j + 1) * pitch && y < shot.height(); ++y)
                for (int x = left + i * pitch; x < left + (i + 1) * pitch && x < shot.width(); ++x) {
                    const QRgb c = shot.pixel(x, y);
                    if (qRed(c) + qGreen(c) + qBlue(c) > most) {
                        most = qRed(c) + qGreen(c) + qBlue(c);
                        brightest = c;
                    }
                }
            const std::uint32_t want = blockColour(i, j, width, height);
            const int r = static_cast<int>(want & 0xFF), g = static_cast<int>(want >> 8 & 0xFF),
                      b = static_cast<int>(want >> 16 & 0xFF);
            if (most < 0 || std::abs(qRed(brightest) - r) > kSlack ||
                std::abs(qGreen(brightest) - g) > kSlack || std::abs(qBlue(brightest) - b) > kSlack) {
                char line[96];
                std::snprintf(line, sizeof line, "dot (%d, %d): brightest pixel %06x, not %02x%02x%02x", i, j,
                              brightest & 0xFFFFFF, r, g, b);
                wrong.emplace_back(line);
            }
        }
    return wrong;
}

void dots()
{
    Window window;
    const int scale = static_cast<int>(window.form.devicePixelRatioF());
    const int width = 16, height = 12;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(blockColour(x, y, width, height));
    window.select(width, height, pixels);
    QTest::mouseClick(window.form.Button1, Qt::LeftButton);
    check(QTest::qWaitFor([&] { return window.form.Label2->text() == QStringLiteral("Load complete !!!"); },
                          60000),
          "the preview loads the page");
    // Drawn once the grab shows every dot right; else what the last grab
    // showed.
    const QRect corner(0, 0, 2 * width + 20, 2 * height + 20);
    std::vector<std::string> wrong;
    const bool drawn = QTest::qWaitFor(
        [&] {
            const QImage shot =
                window.form.WebBrowser1->grab(corner).toImage().convertToFormat(QImage::Format_RGB32);
            check(shot.width() == corner.width() * scale, "the preview's grab is in device pixels");
            wrong = wrongDots(shot, width, height, 2 * scale);
            return wrong.empty();
        },
        30000);
    for (std::size_t i = 0; i < wrong.size() && i < 8; ++i)
        std::fprintf(stderr, "%s\n", wrong[i].c_str());
    check(drawn, "every dot of the preview at its colour, " + std::to_string(2 * scale) +
                     " device pixels apart (" + std::to_string(wrong.size()) + " of " +
                     std::to_string(width * height) + " wrong)");
}

void placed(bool fits)
{
    Window window;
    const QRect available = window.form.screen()->availableGeometry();
    const QRect frame = window.form.frameGeometry();
    check(available.contains(frame),
          "all of the window " + text(frame) + " is on the screen " + text(available));
    check(window.form.size() == QSize(723, 365), "the window keeps its size");
    if (fits) {
        check(window.form.pos() == QPoint(289, 293), "the stored position is kept where it fits");
    } else {
        check(window.form.x() == 289, "the stored left edge is kept where it fits");
        check(frame.bottom() == available.bottom(), "moved up just far enough");
    }
}

void boxes()
{
    Window window;
    window.form.move(100, 150);
    QRect box, owner;
    QString caption;
    window.answers.beforeOk = [&](const testmodal::SeenBox& seen) {
        box = QApplication::activeModalWidget()->frameGeometry();
        owner = window.form.frameGeometry();
        caption = seen.caption;
    };
    window.select(3, 2, {0, 0, 0, 0, 0, 0});
    window.form.Button1->click();
    check(caption == QStringLiteral("HTML 생성 완료"), "the completion box came");
    const QPoint offset = box.center() - owner.center();
    check(std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1,
          "the box " + text(box) + " is centred on the window " + text(owner));
    // Its caption, in the title bar's font in bold, with room beside it for
    // what a window manager draws there: the window's icon and up to three
    // boxes, with gaps.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics title(font);
    const int needed = title.horizontalAdvance(caption) + 6 * title.height();
    check(box.width() >= needed, "the box is " + std::to_string(box.width()) +
                                     " px wide, its caption needs " + std::to_string(needed));
}

int quiet(char* program)
{
    // Everything the program writes on stderr goes to a file, each message
    // with its category.
    testfiles::ScratchDir dir;
    const std::string log = (dir.path() / "stderr").string();
    const int saved = ::dup(2);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    ::setenv("QT_MESSAGE_PATTERN", "%{category}: %{message}", 1);
    int count = 1;
    char* arguments[] = {program, nullptr};
    bool shown = false;
    const int code = runWindowProgram(count, arguments, [&] {
        std::unique_ptr<QWidget> made = buildMainWindow();
        QWidget* form = made.get();
        // Once the window shows, a message of the program's own, then the end.
        QTimer::singleShot(0, form, [&shown, form] {
            shown = form->isVisible();
            qWarning("the program's own message");
            form->close();
        });
        return made;
    });
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const std::string written = testfiles::readFile(log);
    check(code == 0, "exit code 0");
    check(shown, "the window showed");
    check(written.find("qt.webenginecontext") == std::string::npos,
          "no report of the preview engine's set-up:\n" + written);
    check(written.find("default: the program's own message") != std::string::npos,
          "the program's own messages still show:\n" + written);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    testfiles::prepareWindowTestProcess();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "quiet") {
        quiet(argv[0]);
    } else {
        PreviewViewer::registerScheme();
        int count = 1;
        QApplication application(count, argv);
        if (mode == "sharp")
            sharp();
        else if (mode == "dots")
            dots();
        else if (mode == "fits" || mode == "small")
            placed(mode == "fits");
        else if (mode == "boxes")
            boxes();
        else
            check(false, "a mode: sharp, dots, fits, small, boxes or quiet");
    }
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
