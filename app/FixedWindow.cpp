#include "FixedWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace {

Q_LOGGING_CATEGORY(lcFixed, "dotmosaic.window.fixed", QtWarningMsg)

class FixedSizeGuard : public QObject {
public:
    explicit FixedSizeGuard(QWidget* window) : QObject(window), window_(window), fixed_(window->maximumSize())
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_) {
            // The window's platform window can be made anew (the preview's
            // engine does so): follow whichever it has.
            if (window_->windowHandle() != followed_)
                follow();
            if (event->type() == QEvent::Resize)
                resized();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    enum class Stage { Normal, Lifted, Restoring };

    static constexpr Qt::WindowStates kLarge = Qt::WindowMaximized | Qt::WindowFullScreen;

    static bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

    void follow()
    {
        QWindow* handle = window_->windowHandle();
        if (handle == nullptr)
            return;
        followed_ = handle;
        connect(handle, &QWindow::windowStateChanged, this,
                [this](Qt::WindowState state) { changed(state); });
    }

    // A state asked for (by the window's own call, at once) or reported by
    // the platform (later).
    void changed(Qt::WindowState state)
    {
        qCDebug(lcFixed) << "state" << state << "stage" << int(stage_) << "size" << window_->size();
        if (!(state & kLarge))
            return;
        if (!onWayland()) {
            QTimer::singleShot(0, this, [this] { backToNormal(); });
            return;
        }
        if (stage_ == Stage::Normal) {
            // The request is on its way: the compositor's answer must be
            // obeyed, so the window may take the size it will be told.
            stage_ = Stage::Lifted;
            window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
    }

    void resized()
    {
        if (followed_ == nullptr)
            return;
        qCDebug(lcFixed) << "resized" << window_->size() << "stage" << int(stage_);
        if (stage_ == Stage::Lifted && window_->size() != fixed_) {
            // The compositor has made it large: ask to be normal again.
            stage_ = Stage::Restoring;
            QTimer::singleShot(0, this, [this] { backToNormal(); });
        } else if (stage_ == Stage::Restoring && window_->size() == fixed_) {
            stage_ = Stage::Normal;
            window_->setFixedSize(fixed_);
        }
    }

    void backToNormal()
    {
        if (followed_ != nullptr && (followed_->windowStates() & kLarge))
            followed_->setWindowStates(followed_->windowStates() & ~kLarge);
    }

    QWidget* window_;
    QSize fixed_;
    QPointer<QWindow> followed_;
    Stage stage_ = Stage::Normal;
};

} // namespace

void keepFixedSize(QWidget* window)
{
    new FixedSizeGuard(window);
}
