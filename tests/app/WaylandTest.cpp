// The window on a Wayland compositor (run by wayland-window.sh on headless
// weston, with WAYLAND_DISPLAY alone set), started as the program starts it:
// asked to be maximised or full screen, in each way a program or
// Qt's own title bar asks, it lives on, comes back to its normal state and
// keeps its fixed size. The compositor holds a maximised window to the
// screen's size and ends the connection of one that keeps its own, which
// ends the program with status 1.

#include "Unit1.h"

#include "Startup.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    }
}

// Notes the largest size the window was given.
class SizeWatch : public QObject {
public:
    explicit SizeWatch(QWidget* window) : window_(window) { window->installEventFilter(this); }
    QSize largest;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Resize)
            largest = largest.expandedTo(window_->size());
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
};

std::string sizeText(QSize size)
{
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

// What is not yet as it must be once the compositor has answered a request
// to be large: each condition that fails, or nothing.
std::string unmet(const QWidget& form, QSize largest, QSize fixed)
{
    std::string missing;
    const auto note = [&](bool ok, const std::string& what) {
        if (!ok)
            missing += (missing.empty() ? "" : "; ") + what;
    };
    note(largest.width() > fixed.width(),
         "never made larger than " + sizeText(fixed) +
             (largest.isValid() ? " (largest " + sizeText(largest) + ")" : " (not resized yet)"));
    note(form.size() == fixed, "at " + sizeText(form.size()) + ", not " + sizeText(fixed));
    const Qt::WindowStates states = form.windowHandle()->windowStates();
    note(states == Qt::WindowNoState, std::string("still") +
                                          (states & Qt::WindowMaximized ? " maximised" : "") +
                                          (states & Qt::WindowFullScreen ? " full screen" : "") +
                                          (states & Qt::WindowMinimized ? " minimised" : ""));
    note(form.minimumSize() == fixed, "least size " + sizeText(form.minimumSize()));
    note(form.maximumSize() == fixed, "largest size allowed " + sizeText(form.maximumSize()));
    return missing;
}

// Asks `form` to be large in each way and checks how it comes back.
void askToBeLarge(TForm1& form)
{
    check(QGuiApplication::platformName() == QStringLiteral("wayland"), "the Wayland platform");
    // The first frame on screen, however long the compositor takes.
    while (form.windowHandle() == nullptr || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QSize fixed(723, 365);

    struct Request {
        const char* name;
        std::function<void()> ask;
    };
    const Request requests[] = {
        {"QWindow::showMaximized (as Qt's title bar asks)", [&] { form.windowHandle()->showMaximized(); }},
        {"the maximise box's state toggle",
         [&] {
             form.windowHandle()->setWindowStates(form.windowHandle()->windowStates() ^ Qt::WindowMaximized);
         }},
        {"QWidget::showMaximized", [&] { form.showMaximized(); }},
        {"QWindow::showFullScreen", [&] { form.windowHandle()->showFullScreen(); }},
    };
    for (const Request& request : requests) {
        SizeWatch watch(&form);
        request.ask();
        // The compositor's answer comes: the window is made large for it,
        // then is normal again at its fixed size. Each event is waited on,
        // as long as it takes; what is still missing is told at each change,
        // so that a run stopped by its time limit shows where it stood.
        std::string last;
        for (;;) {
            const std::string missing = unmet(form, watch.largest, fixed);
            if (missing.empty())
                break;
            if (missing != last)
                std::fprintf(stderr, "%s: waiting: %s\n", request.name, missing.c_str());
            last = missing;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        check(form.isVisible(), std::string(request.name) + ": the window still shows");
    }
}

} // namespace

int main(int, char** argv)
{
    // Started as the program starts, with only WAYLAND_DISPLAY set: the
    // program itself must choose the Wayland platform.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    bool looked = false;
    int count = 1;
    const int code = runWindowProgram(count, argv, [&] {
        std::unique_ptr<QWidget> made = buildMainWindow();
        auto* form = static_cast<TForm1*>(made.get());
        QTimer::singleShot(0, form, [&looked, form] {
            askToBeLarge(*form);
            looked = true;
            form->close();
        });
        return made;
    });
    check(code == 0, "exit code 0");
    check(looked, "the window was asked");
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
