// Start-up as the program runs it, with the window's building made to fail:
// the exception display shows the error, the window never shows, and the
// program ends with 0.
//   dotmosaic_startup_tests standard|other
// "standard" throws a std::exception after the real window is built; "other"
// throws something that is not one.

#include "Startup.h"

#include "ModalAnswerer.h"
#include "WindowTestProcess.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

testmodal::ModalAnswerer* answers = nullptr;
bool windowShowing = false;
int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    testfiles::prepareWindowTestProcess();
    const bool standard = argc > 1 && std::strcmp(argv[1], "standard") == 0;

    // Runs inside the application object's construction, within the start-up.
    qAddPreRoutine([] {
        answers = new testmodal::ModalAnswerer;
        answers->beforeOk = [](const testmodal::SeenBox&) {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QStringLiteral("Form1") && window->isVisible())
                    windowShowing = true;
        };
    });
    bool built = false;
    // The program's name alone: the mode is this test's argument, not the window's.
    int programArgc = 1;
    const int code = runWindowProgram(programArgc, argv, [&]() -> std::unique_ptr<QWidget> {
        if (!standard)
            throw 42;
        const std::unique_ptr<QWidget> window = buildMainWindow();
        built = window->objectName() == QStringLiteral("Form1");
        throw std::runtime_error("The preview cannot be created");
    });

    check(code == 0, "exit code 0");
    check(answers != nullptr && answers->boxes.size() == 1, "one box");
    if (answers != nullptr && answers->boxes.size() == 1) {
        const testmodal::SeenBox& box = answers->boxes[0];
        check(box.icon == QMessageBox::Critical, "stop icon");
        check(box.caption == QStringLiteral("dotmosaic_startup_tests"), "the application title as caption");
        check(box.text == (standard ? QStringLiteral("The preview cannot be created.")
                                    : QStringLiteral("Unknown error.")),
              "the error's message");
        check(box.format == Qt::PlainText, "plain text");
    }
    check(!windowShowing, "the window never shows");
    if (standard)
        check(built, "the window was being built");
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
