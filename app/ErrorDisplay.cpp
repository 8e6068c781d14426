#include "ErrorDisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

QString applicationTitle(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString withFinalPeriod(const QString& message)
{
    const QByteArray bytes = message.toUtf8();
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.')
        return message + QLatin1Char('.');
    return message;
}

namespace {

// The window a box belongs to: the active one, else the first shown main
// window. The box is centred on it rather than on the screen.
QWidget* boxOwner()
{
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && active->isVisible())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowType() == Qt::Window)
            return window;
    return nullptr;
}

// The width a box needs for its caption to show whole in its title bar: the
// caption in the title bar's font, in bold as window managers commonly draw
// it, with room for the window manager's icon, up to three boxes beside it
// and the gaps between them, each about a title bar's height wide.
int captionWidth(const QMessageBox& box)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int furniture = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    return metrics.horizontalAdvance(box.windowTitle()) + 6 * std::max(furniture, metrics.height()) +
           2 * box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &box);
}

} // namespace

void showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text, bool selectable)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, boxOwner());
    box.setTextFormat(Qt::PlainText);
    if (selectable) {
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Reached by Tab as well as by a click, for the keyboard's user;
        // OK keeps the focus at first, so that Return and Space press it.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            label->setFocusPolicy(Qt::StrongFocus);
        box.button(QMessageBox::Ok)->setFocus();
    }
    box.setWindowModality(Qt::ApplicationModal);
    // The box takes the width of its text and buttons; a row spanning its
    // grid widens it to the caption's.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(captionWidth(box) - grid->contentsMargins().left() -
                                          grid->contentsMargins().right(),
                                      0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

void showException(const QString& message)
{
    showMessageBox(QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
                   withFinalPeriod(message));
}
