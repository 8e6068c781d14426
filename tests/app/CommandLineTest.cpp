// The window program's FILE, as the program runs it: the window opens with
// the file chosen as Select Image would choose it.
//   dotmosaic_command_line_tests parse|picture|bytes|missing
// "parse" reads command lines without a window; "picture" starts the program
// with a relative FILE naming a good bitmap, "bytes" with one whose name is
// bytes that are not text (0xFF 0xFE), "missing" with one naming no file.

#include "Startup.h"
#include "Unit1.h"

#include "BmpWriter.h"
#include "ModalAnswerer.h"
#include "TestFiles.h"
#include "WindowTestProcess.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

struct ParseCase {
    QStringList arguments; // after the program's name
    bool strict;
    WindowCommandLine::Action action;
    QString file;
    QString problem;
};

void parseCases()
{
    using Action = WindowCommandLine::Action;
    const ParseCase cases[] = {
        {{}, true, Action::Run, "", ""},
        {{"sea.bmp"}, true, Action::Run, "sea.bmp", ""},
        {{"--", "-sea.bmp"}, true, Action::Run, "-sea.bmp", ""},
        {{"--help"}, true, Action::Help, "", ""},
        {{"-h", "sea.bmp"}, true, Action::Help, "", ""},
        {{"--version"}, true, Action::Version, "", ""},
        {{"--version", "--help"}, true, Action::Help, "", ""},
        {{"a.bmp", "b.bmp"}, true, Action::UsageError, "", "only one FILE may be given"},
        {{"--fast"}, true, Action::UsageError, "", "unknown option '--fast'"},
        {{"-x", "a.bmp"}, true, Action::UsageError, "", "unknown option '-x'"},
        {{"--size=3", "a.bmp"}, true, Action::UsageError, "", "unknown option '--size'"},
        // Before the application object takes Qt's options away, they are let be.
        {{"-platform", "offscreen", "a.bmp"}, false, Action::Run, "", ""},
        {{"-platform", "offscreen", "--version"}, false, Action::Version, "", ""},
    };
    for (const ParseCase& c : cases) {
        const WindowCommandLine line =
            parseWindowCommandLine(QStringList{QStringLiteral("dotmosaic")} + c.arguments, c.strict);
        const QString name = c.arguments.join(QLatin1Char(' '));
        const bool ok = line.action == c.action && line.file == c.file && line.problem == c.problem;
        if (!ok)
            std::fprintf(stderr, "  [%s]: action %d, file '%s', problem '%s'\n", qPrintable(name),
                         static_cast<int>(line.action), qPrintable(line.file), qPrintable(line.problem));
        check(ok, "a command line reads as expected");
    }
}

TForm1* shownForm()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QStringLiteral("Form1") && window->isVisible())
            return qobject_cast<TForm1*>(window);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    testfiles::prepareWindowTestProcess();
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "parse") == 0) {
        parseCases();
        std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
        return failures == 0 ? 0 : 1;
    }
    const bool missing = std::strcmp(mode, "missing") == 0;
    const bool bytes = std::strcmp(mode, "bytes") == 0;
    const std::string fileName = missing ? "missing.bmp" : bytes ? "\xff\xfe.bmp" : "sea.bmp";

    // The program runs in a folder of its own, and is given a relative name.
    const testfiles::ScratchDir dir;
    const std::string folder = dir.path().string();
    if (!missing)
        testfiles::writeFile(
            dir / fileName,
            testfiles::bmp24(3, 2, {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0xFFFFFF, 0xFFFFFF}));
    check(::chdir("/") == 0, "chdir /");
    check(::chdir(folder.c_str()) == 0, "chdir to the scratch folder");
    // Shown with a replacement character for each byte that is not text.
    const QString expectedPath =
        QString::fromStdString(folder) + (missing ? QStringLiteral("/missing.bmp")
                                          : bytes ? QStringLiteral("/\uFFFD\uFFFD.bmp")
                                                  : QStringLiteral("/sea.bmp"));

    static testmodal::ModalAnswerer* answers = nullptr;
    static bool looked = false;
    qAddPreRoutine([] {
        answers = new testmodal::ModalAnswerer;
        // Once the program's own event loop runs (not an error box's), the
        // window is up with FILE chosen.
        static QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [] {
            if (QThread::currentThread()->loopLevel() != 1 || QApplication::activeModalWidget() != nullptr)
                return;
            look.stop();
            looked = true;
            TForm1* form = shownForm();
            check(form != nullptr, "the window shows");
            if (form == nullptr) {
                QApplication::quit();
                return;
            }
            const QString path = qEnvironmentVariable("EXPECTED_PATH");
            check(form->Edit1->text() == path, "the path box holds FILE's absolute path");
            check(form->Button1->isEnabled(), "Generate It is enabled");
            check(form->Label2->isHidden(), "the loading label is hidden");
            check(QDir::currentPath() == QFileInfo(path).absolutePath(), "the current folder is FILE's");
            if (qEnvironmentVariableIsSet("EXPECT_PICTURE")) {
                check(form->picture().width() == 3 && form->picture().height() == 2, "the picture is loaded");
                check(form->Image1->size() == QSize(3, 2), "the image pane has the picture's size");
                const QImage shown = form->Image1->pixmap().toImage();
                check(shown.size() == QSize(3, 2) && shown.pixel(0, 0) == qRgb(0xFF, 0, 0) &&
                          shown.pixel(2, 1) == qRgb(0xFF, 0xFF, 0xFF),
                      "the image pane shows the picture");
            }
            form->close();
        });
        look.start();
    });
    ::setenv("EXPECTED_PATH", expectedPath.toLocal8Bit().constData(), 1);
    if (!missing)
        ::setenv("EXPECT_PICTURE", "1", 1);

    char name[] = "dotmosaic";
    std::string file = fileName;
    char* arguments[] = {name, file.data(), nullptr};
    int count = 2;
    const int code = runWindowProgram(count, arguments);

    check(code == 0, "exit code 0");
    check(looked, "the window was looked at");
    if (missing) {
        // The error box Select Image gives for a file that is not there.
        check(answers != nullptr && answers->boxes.size() == 1, "one box");
        if (answers != nullptr && answers->boxes.size() == 1) {
            const testmodal::SeenBox& box = answers->boxes[0];
            check(box.icon == QMessageBox::Critical, "stop icon");
            // The application title, from this program's file name.
            check(box.caption == QStringLiteral("dotmosaic_command_line_tests"),
                  "the application title as caption");
            check(box.text == QStringLiteral("Cannot open file ") + expectedPath + QStringLiteral("."),
                  "the error's message");
        }
    } else {
        check(answers != nullptr && answers->boxes.empty(), "no box");
    }
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
