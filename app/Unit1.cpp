#include "Unit1.h"

#include "ErrorDisplay.h"
#include "OutputPath.h"
#include "PageFile.h"
#include "PictureFile.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#ifndef DOTMOSAIC_HOMEPAGE
#define DOTMOSAIC_HOMEPAGE "https://example.org"
#endif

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

// How often the preview's render process has its memory read.
constexpr int kPreviewWatchMs = 100;

#ifndef DOTMOSAIC_PREVIEW_MEMORY_MB
#define DOTMOSAIC_PREVIEW_MEMORY_MB 0
#endif

std::uint64_t previewMemoryBoundFromSettings()
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    bool ok = false;
    const qulonglong typed = qEnvironmentVariable("DOTMOSAIC_PREVIEW_MEMORY_MB").toULongLong(&ok);
    if (ok && typed > 0 && typed < (std::uint64_t{1} << 44))
        return typed * kMiB;
    if (DOTMOSAIC_PREVIEW_MEMORY_MB > 0)
        return std::uint64_t{DOTMOSAIC_PREVIEW_MEMORY_MB} * kMiB;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 1024 * kMiB;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4;
}

// The resident memory of a process in bytes (VmRSS), or 0 when it is gone.
std::uint64_t residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

QString megabytes(std::uint64_t bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

// The pane's own page for a preview that ended before it could show:
// a few lines of plain small text.
QString previewNotice(const QString& reason, const QString& pageFile)
{
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Preview not shown</title>"
               "</head><body style=\"font: 12px sans-serif; margin: 8px\">"
               "<p>The preview could not be shown.</p><p>%1</p>"
               "<p>The page itself is complete on disk at %2</p></body></html>")
        .arg(reason.toHtmlEscaped(), pageFile.toHtmlEscaped());
}

// The open dialog's filter, stored as "description|pattern", in Qt's form.
QString qtNameFilter(const QString& filter)
{
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    return bar < 0 ? filter : filter.left(bar);
}

// Whether two paths lead to one file, links followed.
bool sameFile(const QString& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return !a.isEmpty() && ::stat(a.toStdString().c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), previewBound_(previewMemoryBoundFromSettings())
{
    setupUi(this);

    // A fixed window with a close box only, at its stored position.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(723, 365);
    move(289, 293);

    OpenDialog1->setNameFilter(qtNameFilter(OpenDialog1->property("filter").toString()));

    Label5->setText(kHomepage);
    for (QLabel* label : {Label1, Label3, Label4, Label5, Label6})
        label->adjustSize();

    previewWatch_.setInterval(kPreviewWatchMs);
    connect(&previewWatch_, &QTimer::timeout, this, [this] { guarded([&] { watchPreviewMemory(); }); });

    wire();
}

TForm1::~TForm1()
{
    // Before the view goes: a page still bound to it unbinds itself.
    delete previewPage_;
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
    // CompledLoad is connected to each preview page as it is made.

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
}

void TForm1::applyTabOrder()
{
    const QList<QWidget*> order = {Button1, Edit1, Button3, WebBrowser1, Memo1, Button4, Button2};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && watched != WebBrowser1) {
        PopupMenu1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (watched == WebBrowser1 && event->type() == QEvent::ChildPolished)
        applyTabOrder();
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

// Select Image: choose a file, show its path, load it into the image pane.
void TForm1::Button3Click(QObject*)
{
    // From the second use on the dialog opens on the last chosen file,
    // whatever the path box holds by now.
    if (!lastChosenPath_.isEmpty())
        OpenDialog1->selectFile(lastChosenPath_);
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    choosePicture(OpenDialog1->selectedFiles().constFirst());
}

void TForm1::choosePicture(const QString& chosen)
{
    // The dialog gives absolute paths; a relative one from the command line
    // is taken from the current folder, before that changes.
    const QString path = QFileInfo(chosen).isRelative() ? QFileInfo(chosen).absoluteFilePath() : chosen;
    lastChosenPath_ = path;
    // Relative output paths are resolved against the chosen file's folder.
    QDir::setCurrent(QFileInfo(path).absolutePath());

    Edit1->setText(path);
    Label2->hide();
    if (!Edit1->text().isEmpty()) {
        // Enabled before the load is tried, so it stays enabled when the load fails.
        Button1->setEnabled(true);
        // Opening reads and checks the header: a file that fails here leaves
        // the pane as it was.
        const dotmosaic::PictureFile file(Edit1->text().toStdString());
        // The old picture goes before the new one is decoded, so that only
        // one picture is ever held. Should decoding fail now (pixel data cut
        // short), the pane goes back to holding no picture: it never shows
        // what Generate would not convert.
        picture_ = dotmosaic::Picture();
        try {
            picture_ = file.decode();
        } catch (...) {
            Image1->setPixmap(QPixmap());
            Image1->resize(kDesignWidth, kDesignHeight);
            throw;
        }
        showPicture();
        Image1->resize(picture_.width(), picture_.height());
    }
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
    Image1->setPixmap(QPixmap::fromImage(image));
}

// Generate It: convert the picture in the image pane into its dot page.
void TForm1::Button1Click(QObject*)
{
    const int width = Image1->width();
    const int height = Image1->height();
    const QString path = Edit1->text();
    Memo1->appendPlainText(QStringLiteral("Input File Name : ") + path);
    const std::string output = dotmosaic::outputPathFor(path.toStdString());
    Memo1->appendPlainText(QStringLiteral("Output File Name : ") + QString::fromStdString(output));

    // The bar keeps its position, limited to the new maximum, until the first
    // row is done. Qt would empty a bar whose maximum drops below its value,
    // and a 0..0 range is its busy animation: a picture 0 high shows empty.
    if (ProgressBar1->value() > height)
        ProgressBar1->setValue(height);
    ProgressBar1->setMaximum(std::max(height, 1));

    // Pixels outside the loaded picture (the pane's design size with no
    // picture loaded) read as white.
    dotmosaic::PageSource source;
    source.width = width;
    source.height = height;
    source.fetchRow = [this](int y, int x0, int count, std::uint32_t* scratch) -> const std::uint32_t* {
        if (y < picture_.height() && x0 + count <= picture_.width())
            return picture_.row(y) + x0;
        for (int i = 0; i < count; ++i)
            scratch[i] = picture_.pixel(x0 + i, y);
        return scratch;
    };
    // A page name that leads to the picture (a link) would put the page in
    // place of the user's picture: the one named in the path box, or the one
    // shown when that box was edited since.
    if (sameFile(path, output) || sameFile(lastChosenPath_, output))
        throw dotmosaic::PageFileError("Cannot write " + output + ": the page would replace its own picture");
    // A FIFO or device as the page would hold this one thread until a reader
    // came, so the window refuses it; the batch converter writes into them.
    dotmosaic::PendingPage page = dotmosaic::writePageFile(
        output, source, [this](int rowsDone) { ProgressBar1->setValue(rowsDone); }, {.allowStreams = false});
    // In place before success is reported and before the preview reads it.
    page.commit();

    showMessageBox(QMessageBox::NoIcon, QStringLiteral("HTML 생성 완료"),
                   QStringLiteral("생성이 완료되었습니다"));
    Label2->show();
    Label2->setText(QStringLiteral("Loading Generated HTML ..."));
    Label2->adjustSize();
    const QString pageFile = QFileInfo(QString::fromStdString(output)).absoluteFilePath();
    QWebEnginePage* preview = freshPreviewPage();
    previewFile_ = pageFile;
    previewWatch_.start();
    preview->load(QUrl::fromLocalFile(pageFile));
}

void TForm1::CompledLoad(QObject*)
{
    Label2->setText(QStringLiteral("Load complete !!!"));
    Label2->adjustSize();
}

QWebEnginePage* TForm1::freshPreviewPage()
{
    previewWatch_.stop();
    previewFile_.clear();
    previewLastResident_ = 0;
    previewOverBound_ = false;
    auto* page = new QWebEnginePage(QWebEngineProfile::defaultProfile(), this);
    connectGuarded(page, &QWebEnginePage::loadFinished, &TForm1::CompledLoad);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (page == previewPage_)
                    guarded([&] { previewEnded(status, exitCode); });
            });
    WebBrowser1->setPage(page);
    if (previewPage_ != nullptr) {
        // A render process busy with a long page does not stop for the
        // deletion of its page until its current work is done, and holds a
        // core meanwhile: end it once the new page is known to have a process
        // of its own.
        const qint64 oldRenderer = previewPage_->renderProcessPid();
        if (oldRenderer > 0)
            connect(
                page, &QWebEnginePage::renderProcessPidChanged, this,
                [oldRenderer](qint64 newRenderer) {
                    if (newRenderer > 0 && newRenderer != oldRenderer)
                        ::kill(static_cast<pid_t>(oldRenderer), SIGKILL);
                },
                Qt::SingleShotConnection);
        // Later, not now: this may run inside a signal of the old page.
        previewPage_->disconnect(this);
        previewPage_->deleteLater();
    }
    previewPage_ = page;
    return page;
}

// Past the bound the render process is ended here, so that the system's
// out-of-memory killer never has to pick a process (it may pick another
// program of the user's). The growth since the last reading foresees the
// next, so that the process is ended before it gets past the bound.
void TForm1::watchPreviewMemory()
{
    if (previewPage_ == nullptr || previewOverBound_)
        return;
    const qint64 pid = previewPage_->renderProcessPid();
    if (pid <= 0)
        return;
    const std::uint64_t resident = residentBytes(pid);
    const std::uint64_t growth = resident > previewLastResident_ ? resident - previewLastResident_ : 0;
    previewLastResident_ = resident;
    // A margin of 1/64 of the bound for what may come between two readings.
    if (resident + 2 * growth + previewBound_ / 64 >= previewBound_) {
        previewOverBound_ = true;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

void TForm1::previewEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const QString pageFile = previewFile_;
    if (pageFile.isEmpty())
        return; // a notice's own renderer: nothing more to tell
    QString reason;
    if (previewOverBound_)
        reason = QStringLiteral("The page is too large for the preview's memory bound of %1.")
                     .arg(megabytes(previewBound_));
    else if (status == QWebEnginePage::NormalTerminationStatus)
        reason = QStringLiteral("The HTML engine behind the preview ended.");
    else if (status == QWebEnginePage::KilledTerminationStatus)
        reason = QStringLiteral("The HTML engine behind the preview was ended.");
    else
        reason = QStringLiteral("The HTML engine behind the preview crashed (exit code %1).").arg(exitCode);
    // A page of its own, so that nothing of the ended one lingers.
    freshPreviewPage()->setHtml(previewNotice(reason, pageFile));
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
    // Handed to the default browser; a failure shows nothing.
    QDesktopServices::openUrl(QUrl(kHomepage));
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
