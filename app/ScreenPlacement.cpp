/*
 * Keeps top-level windows at a stored place only so far as their whole frame stays on a screen,
 * and calls a redraw when a widget's device pixel ratio changes. Each job is an event-filter
 * object parented to the watched widget, so it lives and is deleted with that widget; the free
 * functions only create them. Placement places the window at construction, again at each Show, and
 * on Move or Resize only when the frame margins differ from those of its last placement.
 */
#include "ScreenPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>

#include <algorithm>
#include <optional>
#include <utility>

QPoint fittedFramePosition(const QRect& frame, const QRect& available)
{
    // Clamps one axis; when the frame is longer than the room, first wins. Example: start 1900,
    // length 300, room 1920 from 0 gives 1620; length 2000 gives 0.
    auto fit = [](int start, int length, int first, int room) {
        return std::max(first, std::min(start, first + room - length));
    };
    return {fit(frame.x(), frame.width(), available.x(), available.width()),
            fit(frame.y(), frame.height(), available.y(), available.height())};
}

namespace {

class Placement : public QObject {
public:
    Placement(QWidget* window, const QPoint& stored) : QObject(window), window_(window), stored_(stored)
    {
        window->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_) {
            const QEvent::Type type = event->type();
            if (type == QEvent::Show)
                place();
            else if ((type == QEvent::Move || type == QEvent::Resize) && margins() != placedWith_)
                place();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The frame's widths on each side, as far as the window manager has told.
    QMargins margins() const
    {
        const QRect frame = window_->frameGeometry();
        const QRect inner = window_->geometry();
        return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                frame.bottom() - inner.bottom()};
    }

    void place()
    {
        // Recorded before any early return, so a window without a screen is not retried on every
        // move.
        placedWith_ = margins();
        const QScreen* screen = QGuiApplication::screenAt(stored_);
        if (screen == nullptr)
            screen = window_->screen();
        if (screen == nullptr)
            return;
        // The stored point with the frame's current size, which can be zero-margin before the
        // window is framed.
        const QRect frame(stored_, window_->frameGeometry().size());
        const QPoint at = fittedFramePosition(frame, screen->availableGeometry());
        // Moving only on a change avoids a Move event for a place already taken.
        if (at != window_->pos())
            window_->move(at);
    }

    QWidget* window_;
    QPoint stored_;
    std::optional<QMargins> placedWith_;
};

class ScaleWatch : public QObject {
public:
    ScaleWatch(QWidget* widget, std::function<void()> redraw)
        : QObject(widget), widget_(widget), redraw_(std::move(redraw)), ratio_(widget->devicePixelRatioF())
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter returns false, so the paint still goes ahead after the redraw has run.
        if (watched == widget_ && event->type() == QEvent::Paint && widget_->devicePixelRatioF() != ratio_) {
            ratio_ = widget_->devicePixelRatioF();
            redraw_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* widget_;
    std::function<void()> redraw_;
    qreal ratio_;
};

} // namespace

void redrawOnNewScale(QWidget* widget, std::function<void()> redraw)
{
    new ScaleWatch(widget, std::move(redraw));
}

void drawQuickInSoftwareOnWayland()
{
    // A renderer the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) &&
        !qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND") &&
        QQuickWindow::graphicsApi() != QSGRendererInterface::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void placeOnScreen(QWidget* window, const QPoint& stored)
{
    new Placement(window, stored);
}
