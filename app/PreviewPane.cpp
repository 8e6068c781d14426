#include "PreviewPane.h"

#include "DotFace.h"
#include "ErrorDisplay.h"
#include "PageRowIndex.h"
#include "PreviewViewer.h"
#include "WindowAccess.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <atomic>
#include <csignal>
#include <exception>
#include <memory>
#include <utility>

namespace {

// How often the render process has its memory read.
constexpr int kWatchMs = 100;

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

// The pane's own page for a preview that could not show: a few lines of
// plain small text.
QString noticePage(const QString& reason, const QString& pageFile)
{
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Preview not shown</title>"
               "</head><body style=\"font: 12px sans-serif; margin: 8px\">"
               "<p>The preview could not be shown.</p><p>%1</p>"
               "<p>The page itself is complete on disk at %2</p></body></html>")
        .arg(reason.toHtmlEscaped(), pageFile.toHtmlEscaped());
}

// The page names "Small Fonts", a face no system here has; engines fell back
// to a serif of their own, whose "." at 6 pt is a thin antialiased line that
// shows a dot at a third of its colour, with every other row of pixels black.
// In the pane the name is the dot face, whose "." is a 2 x 2 px square on the
// pixel grid at the page's 6 pt (8 px) in its 2 px lines, drawn at its full
// colour at any whole device scale. The face comes from the window itself,
// as bytes (loaded as the document is created, before any text is laid out,
// with no request and whatever fonts the machine has), added to every
// document of the pane before its first byte is parsed, in a world of its
// own: the page file stays as written, and nothing outside the pane (Qt's own
// widgets, programs started from the window) sees a changed font
// configuration.
constexpr char kSmallFontsScript[] = R"(
(function () {
    const text = atob('FACE');
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i)
        bytes[i] = text.charCodeAt(i);
    const face = new FontFace('Small Fonts', bytes);
    document.fonts.add(face);
    face.load().catch(function () {});
})();
)";

QWebEngineScript smallFontsFace()
{
    QWebEngineScript script;
    script.setName(QStringLiteral("dotmosaic-small-fonts"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    const std::string_view face = dotmosaic::dotFaceBase64();
    script.setSourceCode(
        QString::fromLatin1(kSmallFontsScript)
            .replace(QLatin1String("FACE"), QLatin1String(face.data(), static_cast<qsizetype>(face.size()))));
    return script;
}

} // namespace

PreviewPane::PreviewPane(QWebEngineView* view, std::uint64_t memoryBound, QObject* parent)
    : QObject(parent), view_(view), memory_(memoryBound)
{
    watch_.setInterval(kWatchMs);
    connect(&watch_, &QTimer::timeout, this, [this] { guarded([&] { watchMemory(); }); });
    // The view's surface, drawn through Qt Quick, is made with the view's
    // first page, which the engine sets up when asked to run a script: asked
    // now, before the window is first shown, so that Qt makes the window's
    // native window for such a surface at once instead of making it a
    // second time when the surface comes up, the first thrown away. The
    // page stays blank and has no address.
    view_->page()->runJavaScript(QString());
    // The view's widget is there now, and with it the window it renders
    // into off screen, which is no window of the program to a user.
    keepOffscreenWindowsUnlisted();
}

PreviewPane::~PreviewPane()
{
    stopIndexing();
    // The page file's index goes with the pane, and with it the open file.
    if (!viewer_.isEmpty())
        PreviewViewer::of(QWebEngineProfile::defaultProfile()).stopServing(viewer_);
    // Before the view goes: a page still bound to it unbinds itself.
    delete page_;
}

void PreviewPane::show(const QByteArray& pageBytes, std::uint64_t colourRuns,
                       std::optional<dotmosaic::FileId> written)
{
    // Named as text where its bytes are text; otherwise the address carries
    // the bytes percent-encoded, which the engine opens as they are.
    const QString pageFile = QFile::decodeName(pageBytes);
    stopIndexing();
    if (colourRuns <= kWholePageRuns && memory_.fits(colourRuns)) {
        QWebEnginePage* page = freshPage();
        pageFile_ = pageFile;
        watch_.start();
        page->load(QFile::encodeName(pageFile) == pageBytes
                       ? QUrl::fromLocalFile(pageFile)
                       : QUrl::fromEncoded("file://" + pageBytes.toPercentEncoding("/")));
        return;
    }
    // The page is read through once for its index: seconds for a large
    // one, on a thread of the pool so that the window goes on meanwhile.
    // The pane shows what it showed until the index is there.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    indexing_ = stop;
    auto promise = std::make_shared<QPromise<std::shared_ptr<const PageRowIndex>>>();
    QFuture<std::shared_ptr<const PageRowIndex>> indexed = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, stop, path = pageBytes.toStdString(), written] {
        try {
            promise->addResult(std::make_shared<const PageRowIndex>(path, written, stop.get()));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    indexed.then(this, [this, stop, pageFile](QFuture<std::shared_ptr<const PageRowIndex>> done) {
        // A later show() has taken the pane meanwhile.
        if (stop != indexing_)
            return;
        indexing_.reset();
        guarded([&] {
            std::shared_ptr<const PageRowIndex> rows;
            try {
                rows = done.result();
            } catch (const PageRowIndex::Error& error) {
                showNotice(QString::fromUtf8(error.what()), pageFile);
                return;
            }
            QWebEnginePage* page = freshPage();
            pageFile_ = pageFile;
            viewer_ = PreviewViewer::of(page->profile()).serve(std::move(rows), view_->size());
            watch_.start();
            page->load(viewer_);
        });
    });
}

void PreviewPane::stopIndexing()
{
    if (indexing_ != nullptr)
        indexing_->store(true);
    indexing_.reset();
}

QWebEnginePage* PreviewPane::freshPage()
{
    watch_.stop();
    pageFile_.clear();
    if (!viewer_.isEmpty())
        PreviewViewer::of(QWebEngineProfile::defaultProfile()).stopServing(std::exchange(viewer_, QUrl()));
    memory_.restart();
    auto* page = new QWebEnginePage(QWebEngineProfile::defaultProfile(), this);
    page->scripts().insert(smallFontsFace());
    connect(page, &QWebEnginePage::loadFinished, this, [this] { emit loaded(); });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (page == page_)
                    guarded([&] { ended(status, exitCode); });
            });
    view_->setPage(page);
    if (page_ != nullptr) {
        // A render process busy with a long page does not stop for the
        // deletion of its page until its current work is done, and holds a
        // core meanwhile: end it once the new page is known to have a process
        // of its own.
        const qint64 oldRenderer = page_->renderProcessPid();
        if (oldRenderer > 0)
            connect(
                page, &QWebEnginePage::renderProcessPidChanged, this,
                [oldRenderer](qint64 newRenderer) {
                    if (newRenderer > 0 && newRenderer != oldRenderer)
                        ::kill(static_cast<pid_t>(oldRenderer), SIGKILL);
                },
                Qt::SingleShotConnection);
        // Later, not now: this may run inside a signal of the old page.
        page_->disconnect(this);
        page_->deleteLater();
    }
    page_ = page;
    return page;
}

// Past the bound the render process is ended here, so that the system's
// out-of-memory killer never has to pick a process (it may pick another
// program of the user's).
void PreviewPane::watchMemory()
{
    if (page_ == nullptr || memory_.wasOverBound())
        return;
    const qint64 pid = page_->renderProcessPid();
    if (pid > 0 && memory_.overBound(residentBytes(pid)))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void PreviewPane::ended(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const QString pageFile = pageFile_;
    if (pageFile.isEmpty())
        return; // a notice's own renderer: nothing more to tell
    QString reason;
    if (memory_.wasOverBound())
        reason = QStringLiteral("The page is too large for the preview's memory bound of %1.")
                     .arg(megabytes(memory_.bound()));
    else if (status == QWebEnginePage::NormalTerminationStatus)
        reason = QStringLiteral("The HTML engine behind the preview ended.");
    else if (status == QWebEnginePage::KilledTerminationStatus)
        reason = QStringLiteral("The HTML engine behind the preview was ended.");
    else
        reason = QStringLiteral("The HTML engine behind the preview crashed (exit code %1).").arg(exitCode);
    showNotice(reason, pageFile);
}

void PreviewPane::showNotice(const QString& reason, const QString& pageFile)
{
    // A page of its own, so that nothing of an ended one lingers.
    freshPage()->setHtml(noticePage(reason, pageFile));
}
