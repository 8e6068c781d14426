#pragma once

#include "FileId.h"
#include "PreviewMemory.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QWebEngineView;

// The preview pane's whole life: a page of its own for every navigation (in
// the one profile), so that a long load of an earlier page never delays the
// next; the earlier page's render process ended; that process's memory
// watched against a bound; a page too large for the engine shown through the
// viewer (PreviewViewer), a few blocks of rows at a time; and a notice of its
// own in place of a page that could not be shown.
class PreviewPane : public QObject {
    Q_OBJECT

public:
    PreviewPane(QWebEngineView* view, std::uint64_t memoryBound, QObject* parent = nullptr);
    ~PreviewPane() override;

    // The most colour runs of a page the engine is given whole. Its work
    // per run grows with the page: measured in the window on a real display
    // (Xvfb), 40 thousand runs completed in 2.1 s with 187 MB in the render
    // process, 102 thousand in 6.5 s with 346 MB, 203 thousand in 23 s with
    // 1.2 GB, and 800 thousand ended it after minutes near 5 GB ("V8 process
    // OOM"). Past this the viewer shows the page at once at any size.
    static constexpr std::uint64_t kWholePageRuns = 60000;

    std::uint64_t memoryBound() const { return memory_.bound(); }

    // Shows the page file the window wrote (its path in the file system's
    // bytes, which need not be text; `written`, when known, is that
    // file: nothing else is read under its name), whose page has
    // `colourRuns` colour runs. A page of at most kWholePageRuns runs that is
    // foreseen to fit the memory bound is loaded whole; any other through
    // the viewer, once its rows are indexed (on a thread of its own: the
    // window goes on meanwhile). A page that cannot be read shows the
    // notice, saying why. The render process is watched meanwhile.
    void show(const QByteArray& pageFile, std::uint64_t colourRuns, std::optional<dotmosaic::FileId> written);

signals:
    // A page, or a notice, has finished loading.
    void loaded();

private:
    QWebEnginePage* freshPage();
    void watchMemory();
    void ended(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void showNotice(const QString& reason, const QString& pageFile);
    void stopIndexing();

    QWebEngineView* view_;
    QPointer<QWebEnginePage> page_;
    // The page file the current page shows; empty for a notice.
    QString pageFile_;
    // The viewer's address while the current page is the viewer.
    QUrl viewer_;
    PreviewMemory memory_;
    QTimer watch_;
    // Set to end the page's indexing under way, if any (its thread stops
    // reading, and its index is not shown).
    std::shared_ptr<std::atomic<bool>> indexing_;
};
