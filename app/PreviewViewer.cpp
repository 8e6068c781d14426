#include "PreviewViewer.h"

#include "DotPageWriter.h"

#include <QBuffer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <string>

namespace {

constexpr std::size_t kRows = PageRowIndex::kBlockRows;
constexpr std::size_t kColumns = PageRowIndex::kBlockColumns;

// The probe: a block of kColumns x kRows dots, hidden, whose drawn size over
// its dots is the dot width and the row pitch in this engine and face. It
// stays in the document, so that the grid follows a face that loads late.
std::string probe()
{
    const std::string_view header = dotmosaic::DotPageWriter::kHeader;
    std::string out(header.substr(header.find("<font ")));
    out += "<font color=#000000>";
    for (std::size_t row = 0; row < kRows; ++row) {
        out.append(kColumns, '.');
        out += dotmosaic::DotPageWriter::kRowEnd;
    }
    out += "</font></font>";
    return out;
}

QByteArray blockElement(std::size_t row, std::size_t column, const std::string& block)
{
    return QByteArray("<div class=t data-k=\"") + QByteArray::number(row) + ',' + QByteArray::number(column) +
           "\" style=\"--r:" + QByteArray::number(row) + ";--c:" + QByteArray::number(column) + "\">" +
           QByteArray::fromStdString(block) + "</div>";
}

// A block as a script's string literal: every byte that is not plain ASCII
// text, and "<", "\" and the quote, escaped.
QByteArray scriptString(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size() + text.size() / 8 + 2));
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '<') {
            out += c;
        } else {
            out += "\\u00";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
    out += '"';
    return out;
}

// The viewer's own script: fetches the blocks in and near view as the view
// scrolls (each a script from the handler that hands its block to
// dotmosaicBlock), and lets go of those far from it.
constexpr char kViewerScript[] = R"(
(function () {
    var rows = ROWS, columns = COLUMNS, blockRows = BLOCK_ROWS, blockColumns = BLOCK_COLUMNS;
    var base = BASE;
    var probe = document.getElementById('probe');
    var extent = document.getElementById('extent');
    var grid = { d: 2, p: 2 };
    function measure() {
        var box = probe.getBoundingClientRect();
        grid = { d: box.width / blockColumns, p: box.height / blockRows };
        var style = document.documentElement.style;
        style.setProperty('--d', grid.d + 'px');
        style.setProperty('--p', grid.p + 'px');
    }
    measure();
    var blocks = {};
    var shown = extent.children;
    for (var i = 0; i < shown.length; ++i)
        blocks[shown[i].dataset.k] = shown[i];
    window.dotmosaicBlock = function (key, html) {
        if (blocks[key] !== 'asked')
            return;
        var at = key.split(',');
        var block = document.createElement('div');
        block.className = 't';
        block.dataset.k = key;
        block.style.setProperty('--r', at[0]);
        block.style.setProperty('--c', at[1]);
        block.innerHTML = html;
        extent.appendChild(block);
        blocks[key] = block;
    };
    function span(from, to, unit, count, size) {
        var last = Math.ceil(count / size) - 1;
        return [Math.max(0, Math.floor(from / unit / size)), Math.min(last, Math.floor(to / unit / size))];
    }
    function missing(range) {
        var keys = [];
        for (var r = range[0][0]; r <= range[0][1]; ++r)
            for (var c = range[1][0]; c <= range[1][1]; ++c) {
                var key = r * blockRows + ',' + c * blockColumns;
                if (blocks[key] === undefined)
                    keys.push(key);
            }
        return keys;
    }
    function update() {
        var w = window.innerWidth, h = window.innerHeight, x = window.scrollX, y = window.scrollY;
        var seen = [span(y, y + h, grid.p, rows, blockRows), span(x, x + w, grid.d, columns, blockColumns)];
        var near = [span(y - h / 2, y + 1.5 * h, grid.p, rows, blockRows),
                    span(x - w / 2, x + 1.5 * w, grid.d, columns, blockColumns)];
        var keep = [span(y - h, y + 2 * h, grid.p, rows, blockRows), span(x - w, x + 2 * w, grid.d, columns, blockColumns)];
        for (var key in blocks) {
            var at = key.split(',');
            var r = at[0] / blockRows, c = at[1] / blockColumns;
            if (r < keep[0][0] || r > keep[0][1] || c < keep[1][0] || c > keep[1][1]) {
                if (typeof blocks[key] === 'object')
                    blocks[key].remove();
                delete blocks[key];
            }
        }
        // What is in view first; what is near it once the view is whole.
        for (var key in blocks)
            if (blocks[key] === 'asked')
                return;
        var keys = missing(seen);
        if (keys.length === 0)
            keys = missing(near);
        keys.forEach(function (key) {
            blocks[key] = 'asked';
            var at = key.split(',');
            var script = document.createElement('script');
            script.src = base + '?r=' + at[0] + '&c=' + at[1];
            script.onload = script.onerror = function () {
                this.remove();
                // Not asked again while it stays near.
                if (blocks[key] === 'asked')
                    blocks[key] = 'failed';
                soon();
            };
            document.head.appendChild(script);
        });
    }
    var pending = false;
    function soon() {
        if (!pending) {
            pending = true;
            requestAnimationFrame(function () { pending = false; update(); });
        }
    }
    window.addEventListener('scroll', soon, { passive: true });
    window.addEventListener('resize', soon);
    document.fonts.addEventListener('loadingdone', function () { measure(); soon(); });
    // Blocks asked for before the document's load would hold its completion
    // back: what is near the view comes after.
    window.addEventListener('load', soon);
})();
)";

} // namespace

void PreviewViewer::registerScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // No local access: nothing in a block can reach a file.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PreviewViewer& PreviewViewer::of(QWebEngineProfile* profile)
{
    if (const auto* installed = profile->urlSchemeHandler(kScheme))
        return *static_cast<PreviewViewer*>(const_cast<QWebEngineUrlSchemeHandler*>(installed));
    auto* viewer = new PreviewViewer(profile);
    profile->installUrlSchemeHandler(kScheme, viewer);
    return *viewer;
}

QUrl PreviewViewer::serve(std::shared_ptr<const PageRowIndex> page, QSize view)
{
    const std::uint64_t id = next_++;
    served_[id] = {std::move(page), view};
    return QUrl(QStringLiteral("%1://view/%2/").arg(QLatin1String(kScheme)).arg(id));
}

void PreviewViewer::stopServing(const QUrl& viewer)
{
    bool number = false;
    const std::uint64_t id = viewer.path().section(QLatin1Char('/'), 1, 1).toULongLong(&number);
    if (viewer.scheme() == QLatin1String(kScheme) && number)
        served_.erase(id);
}

QByteArray PreviewViewer::document(std::uint64_t id, const Served& served) const
{
    const PageRowIndex& page = *served.page;
    QByteArray out(
        dotmosaic::DotPageWriter::kHeader.substr(0, dotmosaic::DotPageWriter::kHeader.find("<font ")).data(),
        static_cast<qsizetype>(dotmosaic::DotPageWriter::kHeader.find("<font ")));
    // The grid starts as the dot face draws it, 2 x 2 px: the blocks that
    // come with the document show as it is parsed, before the script's probe
    // measures the grid, and without it they would stack at the corner.
    out += "<style>:root{--d:2px;--p:2px}"
           ".t{position:absolute;left:calc(var(--c) * var(--d));top:calc(var(--r) * var(--p))}</style>";
    out += "<div id=probe style=\"position:absolute;visibility:hidden\">" +
           QByteArray::fromStdString(probe()) + "</div>";
    out += "<div id=extent style=\"position:relative;width:calc(" + QByteArray::number(page.columns()) +
           " * var(--d));height:calc(" + QByteArray::number(page.rows()) + " * var(--p))\">";
    // What the pane shows at first comes with the document, so that the
    // document's completion is that of the view.
    const auto across = static_cast<std::size_t>(std::max(served.view.width(), 1));
    const auto down = static_cast<std::size_t>(std::max(served.view.height(), 1));
    for (std::size_t row = 0; row < page.rows() && row * 2 < down; row += kRows)
        for (std::size_t column = 0; column < page.columns() && column * 2 < across; column += kColumns)
            out += blockElement(row, column, page.block(row, kRows, column, kColumns));
    out += "</div><script>";
    QByteArray script(kViewerScript);
    script.replace("BLOCK_ROWS", QByteArray::number(static_cast<qulonglong>(kRows)));
    script.replace("BLOCK_COLUMNS", QByteArray::number(static_cast<qulonglong>(kColumns)));
    script.replace("ROWS", QByteArray::number(static_cast<qulonglong>(page.rows())));
    script.replace("COLUMNS", QByteArray::number(static_cast<qulonglong>(page.columns())));
    script.replace("BASE", "'" + QByteArray(kScheme) + "://view/" + QByteArray::number(id) + "/block'");
    out += script + "</script>";
    return out;
}

void PreviewViewer::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const QStringList path = url.path().split(QLatin1Char('/'));
    bool number = false;
    const std::uint64_t id = path.value(1).toULongLong(&number);
    const auto served = served_.find(id);
    if (url.host() != QLatin1String("view") || !number || served == served_.end() || path.size() != 3) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    try {
        QByteArray body;
        QByteArray type;
        if (path[2].isEmpty() && !url.hasQuery()) {
            body = document(id, served->second);
            type = "text/html";
        } else if (path[2] == QLatin1String("block")) {
            const QUrlQuery query(url);
            bool rowOk = false;
            bool columnOk = false;
            const qulonglong row = query.queryItemValue(QStringLiteral("r")).toULongLong(&rowOk);
            const qulonglong column = query.queryItemValue(QStringLiteral("c")).toULongLong(&columnOk);
            const PageRowIndex& page = *served->second.page;
            if (!rowOk || !columnOk || row % kRows != 0 || column % kColumns != 0 || row >= page.rows() ||
                column >= page.columns()) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            body = "dotmosaicBlock(\"" + QByteArray::number(row) + ',' + QByteArray::number(column) + "\"," +
                   scriptString(page.block(row, kRows, column, kColumns)) + ");";
            type = "text/javascript";
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(body);
        job->reply(type, buffer);
    } catch (const PageRowIndex::Error&) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
    }
}
