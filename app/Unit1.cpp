#include "Unit1.h"

#include "BmpReader.h"
#include "ErrorDisplay.h"
#include "FixedWindow.h"
#include "OutputPath.h"
#include "PictureFile.h"
#include "PicturePage.h"
#include "PictureRows.h"
#include "ScreenPlacement.h"
#include "WindowAccess.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QScopeGuard>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// DOTMOSAIC_HOMEPAGE comes from the build (CMakeLists.txt holds its default).

namespace {

const QString kHomepage = QStringLiteral(DOTMOSAIC_HOMEPAGE);

// The visible part of the image pane: the panel's client area less the pane's
// offset. Only this much of a picture can ever show, so only this much is
// turned into a pixmap.
constexpr int kVisibleWidth = 334;
constexpr int kVisibleHeight = 231;
// The pane's size in the layout, which it has while it holds no picture.
constexpr int kDesignWidth = 332;
constexpr int kDesignHeight = 229;

#ifndef DOTMOSAIC_PREVIEW_MEMORY_MB
#define DOTMOSAIC_PREVIEW_MEMORY_MB 0
#endif

std::uint64_t previewMemoryBoundFromSettings()
{
    const QByteArray typed = qgetenv("DOTMOSAIC_PREVIEW_MEMORY_MB");
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    const std::uint64_t physical =
        pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                  : 0;
    return PreviewMemory::chooseBound(
        qEnvironmentVariableIsSet("DOTMOSAIC_PREVIEW_MEMORY_MB")
            ? std::optional<std::string_view>(std::string_view(typed.constData(), typed.size()))
            : std::nullopt,
        DOTMOSAIC_PREVIEW_MEMORY_MB, physical);
}

// Gaps of the credit line: "Programmed by Vantrell (", the address, ")".
constexpr int kCreditGapBeforeAddress = 5;
constexpr int kCreditGapAfterAddress = 4;

// The open dialog's filter, stored as "description|pattern", in Qt's form.
QString qtNameFilter(const QString& filter)
{
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    return bar < 0 ? filter : filter.left(bar);
}

// The regular file a path leads to (links followed), as the picture to guard.
std::optional<dotmosaic::FileId> regularFileAt(const QByteArray& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return dotmosaic::FileId::of(info);
}

// A path as the boxes show it: its bytes decoded, a replacement character
// for each byte that is not text.
QString shownPath(const QByteArray& path)
{
    return QFile::decodeName(path);
}

// A relative path taken from the current folder, with "." and ".." and
// doubled slashes taken out of it, in bytes (QFileInfo would lose those
// that are not text). An absolute path stays as it is.
QByteArray absolutePath(const QByteArray& path)
{
    if (path.isEmpty() || path.startsWith('/'))
        return path;
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).native();
    QList<QByteArray> kept;
    for (const QByteArray& part : (QByteArray::fromStdString(folder) + '/' + path).split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == ".." && !kept.isEmpty() && kept.constLast() != "..")
            kept.removeLast();
        else if (part != "..")
            kept.append(part);
    }
    return '/' + kept.join('/');
}

// The folder part of an absolute path.
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The one local file a drag holds, in its bytes, or nothing: no file, a
// remote address, several files or a folder is no picture to choose. The
// bytes come from the address's percent-encoding, which keeps those that
// are not text.
std::optional<QByteArray> draggedFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1)
        return std::nullopt;
    const QUrl& url = urls.constFirst();
    if (url.scheme() != QLatin1String("file") ||
        !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return std::nullopt;
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    struct stat info {};
    if (!path.startsWith('/') || path.contains('\0') ||
        (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)))
        return std::nullopt;
    return path;
}

// The busy cursor over every window of the program, for as long as it lives.
// It sits on top of the hand cursor, which comes back after it.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

// While the one thread writes a page and lets the window respond meanwhile,
// the window paints and can be closed (its close box, Alt+F4, "Close" and
// the popup menu's "Close"), and nothing else starts: every other click, key,
// wheel turn and drop is dropped.
// The popup menu stays open for its "Close"; its other commands, each of
// which would hold the work behind a box of its own while no close can reach
// the window, are greyed out meanwhile.
class InputHold : public QObject {
public:
    InputHold(QWidget* closeButton, std::initializer_list<QAction*> othersInTheMenu)
        : closeButton_(closeButton)
    {
        for (QAction* action : othersInTheMenu)
            if (action->isEnabled()) {
                action->setEnabled(false);
                disabled_.push_back(action);
            }
        qApp->installEventFilter(this);
    }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
    ~InputHold() override
    {
        qApp->removeEventFilter(this);
        for (QAction* action : disabled_)
            action->setEnabled(true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
            break;
        default:
            return false;
        }
        // Input reaches a window first, which hands it on to a widget: the
        // widget is where it is judged.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            return false;
        for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
            if (w == closeButton_ || qobject_cast<QMenu*>(w) != nullptr)
                return false;
        // The menu key opens the popup menu (Shift+F10 is a shortcut, which
        // is never held).
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu)
            return false;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
            event->type() == QEvent::Drop)
            static_cast<QDropEvent*>(event)->ignore();
        return true;
    }

private:
    QWidget* closeButton_;
    std::vector<QAction*> disabled_;
};

// Thrown from a page's progress when the window was closed meanwhile: the
// page is dropped unfinished.
struct WindowClosed {};

// How long the window may go without painting while a page is written.
constexpr qint64 kRespondEveryMs = 15;

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    drawQuickInSoftwareOnWayland();
    setupUi(this);
    preview_ = std::make_unique<PreviewPane>(WebBrowser1, previewMemoryBoundFromSettings());
    homepageOpener_ = new AddressOpener(this);

    // A fixed window with a close box only, at its stored position.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(723, 365);
    keepFixedSize(this);
    exposeAsFrame(this);
    // The file-information box's scroll bars are named after it.
    Memo1->verticalScrollBar()->setAccessibleName(Memo1->accessibleName());
    Memo1->horizontalScrollBar()->setAccessibleName(Memo1->accessibleName());
    placeOnScreen(this, QPoint(289, 293));

    OpenDialog1->setNameFilter(qtNameFilter(OpenDialog1->property("filter").toString()));
    // Closed by a key or a click while its name box's completion list waits
    // for a folder to be read, the dialog would leave that list to pop up
    // over the window once the folder is in, and take the next click.
    connect(OpenDialog1, &QDialog::finished, this, [this] { detachCompleters(); });

    // Return and keypad Enter press the focused push button, as Space does.
    for (QPushButton* button : {Button1, Button2, Button3, Button4})
        button->setAutoDefault(true);
    // Shift+F10 opens the popup menu as the Menu key does: for the focused
    // control, at its text cursor or its middle.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(), QPoint(), Qt::ShiftModifier);
        QCoreApplication::sendEvent(windowHandle(), &keyboard);
    });

    // A file dropped on the window, the image pane or the path box is chosen.
    setAcceptDrops(true);

    Label5->setText(kHomepage);
    for (QLabel* label : {Label1, Label3, Label4, Label5, Label6})
        label->adjustSize();
    placeCredits();

    wire();
}

TForm1::~TForm1()
{
    // Before the view goes: its page unbinds itself.
    preview_.reset();
}

void TForm1::placeCredits()
{
    Label5->move(Label4->x() + Label4->width() + kCreditGapBeforeAddress, Label5->y());
    Label6->move(Label5->x() + Label5->width() + kCreditGapAfterAddress, Label6->y());
}

void TForm1::addInformation(const QString& line)
{
    Memo1->appendPlainText(line);
    // Where the user scrolled up, the box still shows the line it adds.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

template <class Sender, class Signal>
void TForm1::connectGuarded(Sender* sender, Signal signal, void (TForm1::*handler)(QObject*))
{
    connect(sender, signal, this, [this, sender, handler] { guarded([&] { (this->*handler)(sender); }); });
}

void TForm1::wire()
{
    connectGuarded(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    connectGuarded(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    connectGuarded(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    connectGuarded(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    connectGuarded(About1, &QAction::triggered, &TForm1::About1Click);
    connectGuarded(Close1, &QAction::triggered, &TForm1::Close1Click);
    connectGuarded(Homepage1, &QAction::triggered, &TForm1::Homepage1Click);
    connectGuarded(preview_.get(), &PreviewPane::loaded, &TForm1::CompledLoad);
    // The address in a box the user can copy it from.
    // One that comes while Generate It writes is said once the page is
    // done: its box would hold the work, and keep the window from closing.
    connect(homepageOpener_, &AddressOpener::failed, this, [this](const QUrl& address) {
        if (generating_)
            homepageFailures_.append(address);
        else
            sayHomepageFailed(address);
    });

    // The popup menu belongs to the window, the path box, the image pane, the
    // preview and the file-information box. Other controls pass a right
    // click on to the window, which shows the same menu.
    // A scroll area reports the click in its viewport's coordinates.
    for (QWidget* owner : std::initializer_list<QWidget*>{Edit1, Image1, WebBrowser1, Memo1}) {
        auto* area = qobject_cast<QAbstractScrollArea*>(owner);
        QWidget* origin = area != nullptr ? area->viewport() : owner;
        connect(owner, &QWidget::customContextMenuRequested, this,
                [this, origin](const QPoint& at) { PopupMenu1->popup(origin->mapToGlobal(at)); });
    }

    // Controls without a menu of their own show the window's, even when
    // disabled (Qt passes a disabled control's right click on to nobody).
    // The link label's filter also reports its mouse moves and clicks.
    for (QWidget* control :
         std::initializer_list<QWidget*>{Label1, Label2, Label3, Label4, Label5, Label6, Button1, Button2,
                                         Button3, Button4, Panel1, ProgressBar1})
        control->installEventFilter(this);
    // The preview builds its inner widget late, which puts it last in the
    // focus chain: restore the stored tab order whenever that happens.
    WebBrowser1->installEventFilter(this);
    applyTabOrder();
    // The path box and the file-information box would insert a dropped
    // file's address as text, and the preview would open the file: the
    // window takes the drop from them (the preview's inner widget once it
    // is built).
    Edit1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
    // On a screen of another scale the picture is drawn again for it.
    redrawOnNewScale(Image1, [this] {
        if (!Image1->pixmap().isNull() && Image1->pixmap().devicePixelRatio() != Image1->devicePixelRatioF())
            showPicture();
    });
}

void TForm1::sayHomepageFailed(const QUrl& address)
{
    showMessageBox(
        QMessageBox::NoIcon, QStringLiteral("Homepage"),
        QStringLiteral("No web browser opened the homepage. Its address is:\n\n") + address.toString(), true);
}

void TForm1::sayHomepageFailuresHeldBack()
{
    // A window closed meanwhile says nothing more.
    if (closeAsked_)
        return;
    const QList<QUrl> held = std::exchange(homepageFailures_, {});
    for (const QUrl& address : held)
        sayHomepageFailed(address);
}

void TForm1::applyTabOrder()
{
    const QList<QWidget*> order = {Button1, Edit1, Button3, WebBrowser1, Memo1, Button4, Button2};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Drops on the boxes and the preview are the window's (see takeDrag);
    // those controls are watched for nothing else.
    QWidget* previewInner = WebBrowser1->focusProxy();
    const bool dropTaker = watched == Edit1 || watched == Memo1->viewport() ||
                           (previewInner != nullptr && watched == previewInner);
    if ((dropTaker || watched == WebBrowser1) &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
         event->type() == QEvent::Drop))
        return takeDrag(event);
    // The preview's engine widget takes a menu request from the keyboard
    // (Shift+F10) to the page, which asks for no menu: the window shows its
    // own, in the preview's middle. The Menu key and right clicks go
    // through the page, which asks for the window's menu where it was.
    if (watched == WebBrowser1 && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        PopupMenu1->popup(WebBrowser1->mapToGlobal(WebBrowser1->rect().center()));
        return true;
    }
    if (dropTaker)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ContextMenu && watched != WebBrowser1) {
        PopupMenu1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (watched == WebBrowser1 && event->type() == QEvent::ChildPolished) {
        applyTabOrder();
        // The engine's own widget takes drops into the page.
        if (QWidget* inner = WebBrowser1->focusProxy())
            inner->installEventFilter(this);
        keepOffscreenWindowsUnlisted();
    }
    if (watched == Label5) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            const QPoint at = move->position().toPoint();
            guarded([&] { ChangeCursor(Label5, at.x(), at.y()); });
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() == Qt::LeftButton && Label5->rect().contains(release->position().toPoint()))
                guarded([&] { Label5Click(Label5); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::mouseMoveEvent(QMouseEvent* event)
{
    // Moves over a child control arrive here too when the child ignores them;
    // only the bare window surface restores the cursor.
    const QPoint at = event->position().toPoint();
    if (childAt(at) == nullptr)
        guarded([&] { RestoreCursor(this, at.x(), at.y()); });
    QWidget::mouseMoveEvent(event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    PopupMenu1->popup(event->globalPos());
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    takeDrag(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    takeDrag(event);
}

void TForm1::dropEvent(QDropEvent* event)
{
    takeDrag(event);
}

bool TForm1::takeDrag(QEvent* event)
{
    auto* drag = static_cast<QDropEvent*>(event);
    const std::optional<QByteArray> file = draggedFile(drag->mimeData());
    if (!file) {
        // Refused: the pointer shows that nothing would happen.
        drag->ignore();
        return true;
    }
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    if (event->type() == QEvent::Drop) {
        activateWindow();
        guarded([&] { choosePicture(*file); });
    }
    return true;
}

void TForm1::detachCompleters()
{
    // Any popup of the dialog still open (a list, a menu) goes with it.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* owner = popup->parentWidget();
        while (owner != nullptr && owner != OpenDialog1)
            owner = owner->parentWidget();
        if (owner == nullptr)
            break;
        popup->hide();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
        if (completer->popup() != nullptr)
            completer->popup()->hide();
        completer->setProperty("dotmosaicWidget", QVariant::fromValue<QObject*>(completer->widget()));
        completer->setWidget(nullptr);
    }
}

void TForm1::attachCompleters()
{
    for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>())
        if (auto* widget = qobject_cast<QWidget*>(completer->property("dotmosaicWidget").value<QObject*>()))
            completer->setWidget(widget);
}

// Select Image: choose a file, show its path, load it into the image pane.
void TForm1::Button3Click(QObject*)
{
    // From the second use on the dialog opens on the last chosen file, its
    // full path in the name box, whatever the path box holds by now.
    const QString last = shownPath(chosenPath_);
    if (!chosenPath_.isEmpty()) {
        OpenDialog1->selectFile(last);
        // Qt's own dialog puts the name alone into its box.
        if (auto* nameBox = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            nameBox->setText(last);
    }
    attachCompleters();
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    // Qt's dialog holds names as text: the last chosen file, given back as
    // it was shown, keeps its bytes.
    const QString chosen = OpenDialog1->selectedFiles().constFirst();
    if (!chosenPath_.isEmpty() && chosen == last)
        choosePicture(chosenPath_);
    else
        choosePicture(chosen);
}

void TForm1::choosePicture(const QString& chosen)
{
    choosePicture(QFile::encodeName(chosen));
}

QByteArray TForm1::pathInTheBox() const
{
    const QString typed = Edit1->text();
    return !chosenPath_.isEmpty() && typed == shownPath(chosenPath_) ? chosenPath_ : QFile::encodeName(typed);
}

void TForm1::choosePicture(const QByteArray& chosen)
{
    // The dialog gives absolute paths; a relative one from the command line
    // is taken from the current folder, before that changes.
    const QByteArray path = absolutePath(chosen);
    chosenPath_ = path;
    // Relative output paths are resolved against the chosen file's folder.
    if (!path.isEmpty() && ::chdir(folderOf(path).constData()) != 0) {
        // One that cannot be entered leaves the current folder as it is.
    }

    Edit1->setText(shownPath(path));
    Label2->hide();
    if (!path.isEmpty()) {
        // Enabled before the load is tried, so it stays enabled when the load fails.
        Button1->setEnabled(true);
        loadPicture(path);
    }
}

void TForm1::loadPicture(const QByteArray& path)
{
    // The new path shows, under the busy cursor, before the file is read
    // (painted and sent to the display); input and timers wait for the
    // picture.
    const BusyCursor busy;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
    // Opening reads and checks the header: a file that fails here leaves
    // the pane as it was.
    const dotmosaic::PictureFile file(path.toStdString(), dotmosaic::kBitmaps);
    // The old picture goes before the new one is decoded, so that only
    // one picture is ever held. Should decoding fail now (pixel data cut
    // short), the pane goes back to holding no picture: it never shows
    // what Generate would not convert.
    picture_ = dotmosaic::Picture();
    loadedPath_.reset();
    try {
        picture_ = file.decode();
    } catch (...) {
        Image1->setPixmap(QPixmap());
        Image1->resize(kDesignWidth, kDesignHeight);
        throw;
    }
    showPicture();
    Image1->resize(picture_.width(), picture_.height());
    loadedPath_ = path;
}

void TForm1::showPicture()
{
    const int width = std::min(picture_.width(), kVisibleWidth);
    const int height = std::min(picture_.height(), kVisibleHeight);
    if (width == 0 || height == 0) {
        Image1->setPixmap(QPixmap());
        return;
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint32_t* row = picture_.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = row[x]; // 0x00BBGGRR
            line[x] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        }
    }
    // Drawn in device pixels as they are, never smoothed: at a whole-number
    // scale each pixel of the picture is a square block of device pixels.
    const qreal ratio = Image1->devicePixelRatioF();
    QPixmap pixmap =
        QPixmap::fromImage(ratio == 1.0 ? image
                                        : image.scaled(qRound(width * ratio), qRound(height * ratio),
                                                       Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    Image1->setPixmap(pixmap);
}

// Generate It: convert the picture the path box names into its dot page.
void TForm1::Button1Click(QObject*)
{
    closeAsked_ = false;
    // A page is always its picture. A path typed since the last load (or
    // one whose load failed) is loaded first, as Select Image loads it: a
    // load that fails shows why and writes nothing, so that no page is
    // written for a picture that did not load, nor the shown picture under
    // another picture's name over that picture's own page. A cleared box
    // names no picture: the shown one is converted into ".html".
    const QByteArray typed = pathInTheBox();
    if (!typed.isEmpty() && (!loadedPath_ || absolutePath(typed) != *loadedPath_))
        choosePicture(typed);
    if (closeAsked_)
        return;
    if (!loadedPath_)
        throw dotmosaic::PictureError("Cannot open file " + typed.toStdString());

    const int width = Image1->width();
    const int height = Image1->height();
    const QByteArray path = pathInTheBox();
    addInformation(QStringLiteral("Input File Name : ") + Edit1->text());
    const std::string output = dotmosaic::outputPathFor(path.toStdString());
    addInformation(QStringLiteral("Output File Name : ") + shownPath(QByteArray::fromStdString(output)));

    // The bar keeps its position, limited to the new maximum, until the first
    // row is done. Qt would empty a bar whose maximum drops below its value,
    // and a 0..0 range is its busy animation: a picture 0 high shows empty.
    if (ProgressBar1->value() > height)
        ProgressBar1->setValue(height);
    ProgressBar1->setMaximum(std::max(height, 1));

    dotmosaic::PictureRows rows(picture_, width, height);
    // A page name that leads to the picture (a link) would put the page in
    // place of the user's picture. The page file refuses it once it has
    // resolved the name. A FIFO or device as the page would hold this one
    // thread until a reader came, so the window refuses it; the batch
    // converter writes into them.
    dotmosaic::PageFileOptions options;
    options.allowStreams = false;
    for (const QByteArray& picture : {path, *loadedPath_})
        if (const std::optional<dotmosaic::FileId> id = regularFileAt(picture))
            options.refusals.push_back({*id, "the page would replace its own picture"});

    std::optional<dotmosaic::PendingPage> page;
    {
        // The page is written under the busy cursor on this one thread; the
        // window paints its new lines and its bar meanwhile, and a close ends
        // the work: the unfinished page goes, an older page of its name stays.
        const BusyCursor busy;
        const InputHold hold(Button4, {About1, Homepage1});
        generating_ = true;
        const QScopeGuard generated([this] {
            generating_ = false;
            // Work that ends in an error says so first, from here; the rest
            // follows from the event loop.
            if (std::uncaught_exceptions() > 0 && !homepageFailures_.isEmpty())
                QMetaObject::invokeMethod(this, &TForm1::sayHomepageFailuresHeldBack, Qt::QueuedConnection);
        });
        letWindowRespond();
        if (closeAsked_)
            return;
        QElapsedTimer sinceResponse;
        sinceResponse.start();
        try {
            page.emplace(dotmosaic::writePicturePage(
                &rows, {width, height}, output,
                [&](int rowsDone) {
                    ProgressBar1->setValue(rowsDone);
                    if (sinceResponse.elapsed() >= kRespondEveryMs) {
                        letWindowRespond();
                        sinceResponse.restart();
                    }
                    if (closeAsked_)
                        throw WindowClosed();
                },
                options));
        } catch (const WindowClosed&) {
            return;
        }
        letWindowRespond();
        if (closeAsked_)
            return;
        // In place before success is reported and before the preview reads it.
        page->commit();
    }

    showMessageBox(QMessageBox::NoIcon, QStringLiteral("HTML 생성 완료"),
                   QStringLiteral("생성이 완료되었습니다"));
    Label2->show();
    Label2->setText(QStringLiteral("Loading Generated HTML ..."));
    Label2->adjustSize();
    preview_->show(absolutePath(QByteArray::fromStdString(output)), page->colourRuns(), page->file());
    sayHomepageFailuresHeldBack();
}

void TForm1::letWindowRespond()
{
    QCoreApplication::processEvents();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    closeAsked_ = true;
    QWidget::closeEvent(event);
}

void TForm1::CompledLoad(QObject*)
{
    Label2->setText(QStringLiteral("Load complete !!!"));
    Label2->adjustSize();
}

void TForm1::Button4Click(QObject*)
{
    close();
}

void TForm1::Close1Click(QObject*)
{
    close();
}

void TForm1::About1Click(QObject*)
{
    showMessageBox(QMessageBox::NoIcon, QStringLiteral("About"), QStringLiteral("Dotmosaic, by Vantrell"));
}

void TForm1::openHomepage()
{
    // Handed to the default browser; when none opens it, the window says so
    // (homepageOpener_'s failed signal).
    homepageOpener_->open(QUrl(kHomepage));
}

void TForm1::Button2Click(QObject*)
{
    openHomepage();
}

void TForm1::Homepage1Click(QObject*)
{
    openHomepage();
}

void TForm1::Label5Click(QObject*)
{
    openHomepage();
}

// The screen-wide cursor is Qt's override-cursor stack, kept at most one deep.
void TForm1::ChangeCursor(QObject*, int, int)
{
    const QCursor* current = QApplication::overrideCursor();
    if (current == nullptr)
        QApplication::setOverrideCursor(Qt::PointingHandCursor);
    else if (current->shape() != Qt::PointingHandCursor)
        QApplication::changeOverrideCursor(Qt::PointingHandCursor);
}

void TForm1::RestoreCursor(QObject*, int, int)
{
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}
