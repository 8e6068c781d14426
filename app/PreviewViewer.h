#pragma once

#include "PageRowIndex.h"

#include <QByteArray>
#include <QSize>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <cstdint>
#include <map>
#include <memory>

class QWebEngineProfile;

// The preview's viewer for pages too large for its engine: a document of
// its own (at dotmosaic-preview://view/ID/) that has the page's full extent,
// rows x row pitch by columns x dot width, and holds only the blocks of rows
// and columns in and near view, taken from the page file by its row index as
// the view scrolls. The blocks render as the page does: the same header
// inside the same body, in quirks mode as the page has no doctype, in the
// pane's face for "Small Fonts".
//
// One handler serves every pane of the process; it answers only for the
// pages the panes registered, each by its index, and for nothing else.
class PreviewViewer : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    static constexpr char kScheme[] = "dotmosaic-preview";

    // Declares the scheme to the engine: before the application object.
    static void registerScheme();

    // The handler of `profile`, installed there on first use.
    static PreviewViewer& of(QWebEngineProfile* profile);

    // Serves `page` from now on; its viewer's address. `view` is the pane's
    // size, for the blocks that come with the document itself.
    QUrl serve(std::shared_ptr<const PageRowIndex> page, QSize view);
    // Ends serving what serve() gave that address.
    void stopServing(const QUrl& viewer);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    explicit PreviewViewer(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

    struct Served {
        std::shared_ptr<const PageRowIndex> page;
        QSize view;
    };

    QByteArray document(std::uint64_t id, const Served& served) const;

    std::map<std::uint64_t, Served> served_;
    std::uint64_t next_ = 1;
};
