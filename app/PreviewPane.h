#pragma once

#include "PreviewMemory.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>

#include <cstdint>

class QWebEngineView;

// The preview pane's whole life: a page of its own for every navigation (in
// the one profile), so that a long load of an earlier page never delays the
// next; the earlier page's render process ended; that process's memory
// watched against a bound; and a notice of its own in place of a page that
// could not be shown.
class PreviewPane : public QObject {
    Q_OBJECT

public:
    PreviewPane(QWebEngineView* view, std::uint64_t memoryBound, QObject* parent = nullptr);
    ~PreviewPane() override;

    std::uint64_t memoryBound() const { return memory_.bound(); }

    // Shows a page file whose page has `colourRuns` colour runs. A page
    // foreseen to need more than the bound shows the notice at once, saying
    // why; any other is loaded, its render process watched meanwhile.
    void show(const QString& pageFile, std::uint64_t colourRuns);

signals:
    // A page, or a notice, has finished loading.
    void loaded();

private:
    QWebEnginePage* freshPage();
    void watchMemory();
    void ended(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void showNotice(const QString& reason, const QString& pageFile);

    QWebEngineView* view_;
    QPointer<QWebEnginePage> page_;
    // The page file the current page shows; empty for a notice.
    QString pageFile_;
    PreviewMemory memory_;
    QTimer watch_;
};
