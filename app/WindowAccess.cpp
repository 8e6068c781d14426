#include "WindowAccess.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QWindow>

namespace {

// The windows exposed as frames, by their objects' addresses (the factory
// answers for a class name, and other widgets may share the class).
QList<const QObject*>& framedWindows()
{
    static QList<const QObject*> windows;
    return windows;
}

QAccessibleInterface* frameFactory(const QString&, QObject* object)
{
    if (object == nullptr || !object->isWidgetType() || !framedWindows().contains(object))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

void exposeAsFrame(QWidget* window)
{
    static const bool installed = [] {
        QAccessible::installFactory(frameFactory);
        return true;
    }();
    (void)installed;
    framedWindows().append(window);
    QObject::connect(window, &QObject::destroyed, [window] { framedWindows().removeAll(window); });
}

void keepOffscreenWindowsUnlisted()
{
    // The engine's widget draws through a Qt Quick window that is never
    // shown (titled "Offscreen"). The accessible tree lists every top-level
    // window but popups: marked as one, it is left out. It has no platform
    // window, so nothing else changes.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->inherits("QQuickWidgetOffscreenWindow") && window->handle() == nullptr &&
            window->type() != Qt::Popup)
            window->setFlags((window->flags() & ~Qt::WindowType_Mask) | Qt::Popup);
}
