/*
 * Shows a page through canvases rather than markup, served under the viewer's own scheme from a
 * PageRowIndex. serve() files an index under a fresh number and returns its address; a load of
 * that address has requestStarted() build the document: the header up to its font, a hidden probe
 * set in the page's font, an extent sized to the whole page, and the viewer script with the blocks
 * of the first view built in. The script then asks the same handler for further blocks, each
 * answered as a script that hands the block's dots to dotmosaicBlock. Once stopServing() drops an
 * index, requests under its number are not found.
 */
#include "PreviewViewer.h"

#include "DotPageWriter.h"

#include <QBuffer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <string>
#include <vector>

namespace {

// A block's size in rows and columns: the probe, each block's dots and the script's grid all use
// it, and a block's key is its first row and column, multiples of these.
constexpr std::size_t kRows = PageRowIndex::kBlockRows;
constexpr std::size_t kColumns = PageRowIndex::kBlockColumns;

// The probe: a block of kColumns x kRows dots, hidden, whose drawn size over
// its dots is the dot width and the row pitch in this engine and face. It
// stays in the document, so that the grid follows a face that loads late.
std::string probe()
{
    // The page header from its first <font tag on, so that the probe's dots are set in the same
    // font markup as the page's own dots.
    const std::string_view header = dotmosaic::DotPageWriter::kHeader;
    std::string out(header.substr(header.find("<font ")));
    // This inner font is the element the script reads the face from ('font font'); the ink for
    // dots of no run is read from the first font, the header's.
    out += "<font color=#000000>";
    for (std::size_t row = 0; row < kRows; ++row) {
        // Each row as kColumns dots and the page's row end, so that the probe's drawn box over
        // kRows rows gives the row pitch.
        out.append(kColumns, '.');
        out += dotmosaic::DotPageWriter::kRowEnd;
    }
    out += "</font></font>";
    return out;
}

// A block's dots for the viewer's script: a string literal of its rows,
// "|" between them, each dot its colour as six hex digits ("xxxxxx" for a
// dot of no run, which takes the text's own colour).
QByteArray blockDots(const PageRowIndex& page, std::size_t row, std::size_t column)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::vector<std::vector<std::uint32_t>> rows = page.colours(row, kRows, column, kColumns);
    QByteArray out;
    // Room for a whole block: six characters a dot, a '|' a row, and the two quotes.
    out.reserve(static_cast<qsizetype>(kRows * (kColumns * 6 + 1) + 2));
    // The rows go out as one quoted JavaScript string; its characters are only hex digits, 'x' and
    // '|', so none needs escaping.
    out += '"';
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += '|';
        for (const std::uint32_t colour : rows[r]) {
            // The script tells these by their first character, 'x', and draws them in the ink read
            // from the probe.
            if (colour == PageRowIndex::kNoColour) {
                out += "xxxxxx";
                continue;
            }
            // Six hex digits, highest first, from the colour's low 24 bits: 0xff8000 gives f, f,
            // 8, 0, 0, 0, that is "ff8000", which the script parses back as red 255, green 128,
            // blue 0.
            for (int shift = 20; shift >= 0; shift -= 4)
                out += kDigits[(colour >> shift) & 0xF];
        }
    }
    out += '"';
    return out;
}

// The viewer's own script. The engine's work grows with a page's elements
// (a colour run each, some 90 us apiece to style, lay out and paint), so a
// block is no markup: each is a canvas on which every dot is drawn as the
// page's "." in the page's face, at the place the page's line puts it, in
// its run's colour, a few milliseconds a block. It fetches the blocks in and
// near view as the view scrolls (each a script from the handler that hands
// its dots to dotmosaicBlock), and lets go of those far from it.
constexpr char kViewerScript[] = R"(
(function () {
    var rows = ROWS, columns = COLUMNS, blockRows = BLOCK_ROWS, blockColumns = BLOCK_COLUMNS;
    var base = BASE;
    // A dot's ink may reach past its cell (the "." sits below its short
    // line): each canvas reaches this far past its block on every side.
    var pad = 8;
    var probe = document.getElementById('probe');
    var extent = document.getElementById('extent');
    var face = probe.querySelector('font font');
    var grid = { d: 2, p: 2, baseline: 0, font: '', ink: '#000000' };
    function measure() {
        var box = probe.getBoundingClientRect();
        var style = getComputedStyle(face);
        var font = style.fontStyle + ' ' + style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
        var context = document.createElement('canvas').getContext('2d');
        context.font = font;
        // The first dot's text box: its top is the baseline less the face's
        // ascent, as the engine lays the line out.
        var range = document.createRange();
        range.setStart(face.firstChild, 0);
        range.setEnd(face.firstChild, 1);
        var dot = range.getClientRects()[0];
        var ascent = Math.round(context.measureText('.').fontBoundingBoxAscent * 64) / 64;
        grid = { d: box.width / blockColumns, p: box.height / blockRows,
                 baseline: dot.top - box.top + ascent, font: font,
                 ink: getComputedStyle(probe.querySelector('font')).color };
        grid.stamp = stamp();
        var root = document.documentElement.style;
        root.setProperty('--d', grid.d + 'px');
        root.setProperty('--p', grid.p + 'px');
        clip();
    }
    // The page's dots' ink past its extent shows only where the view reaches
    // past the page, as it is no part of what the page scrolls over: the
    // blocks are clipped to the extent along a side the page scrolls.
    function clip() {
        var view = document.documentElement;
        extent.style.overflowX = columns * grid.d + pad <= view.clientWidth ? 'visible' : 'clip';
        extent.style.overflowY = rows * grid.p + pad <= view.clientHeight ? 'visible' : 'clip';
    }
    // Where every dot falls on the same place of the device's pixel grid and
    // the face draws "." there with no pixel in part (a face of squares on
    // the pixel grid), each dot is those pixels at its colour: a block is
    // then written pixel by pixel, a tenth of the time its dots take to
    // draw one by one. The pixels, as offsets from the dot's cell in device
    // pixels, or null where the face's "." has edges in part or the grid
    // falls between pixels.
    function stamp() {
        var ratio = window.devicePixelRatio || 1;
        var whole = function (v) { return Math.abs(v * ratio - Math.round(v * ratio)) < 1e-6; };
        if (!whole(grid.d) || !whole(grid.p) || !whole(pad) || !whole(grid.baseline))
            return null;
        var size = Math.round((2 * pad + 4 * grid.d) * ratio);
        var canvas = document.createElement('canvas');
        canvas.width = canvas.height = size;
        var context = canvas.getContext('2d');
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        context.font = grid.font;
        context.textBaseline = 'alphabetic';
        context.fillStyle = '#ffffff';
        context.fillText('.', pad, pad + grid.baseline);
        var pixels = context.getImageData(0, 0, size, size).data, at = [];
        var origin = Math.round(pad * ratio);
        for (var i = 0; i < size * size; ++i) {
            var alpha = pixels[4 * i + 3];
            if (alpha === 0)
                continue;
            if (alpha !== 255 || pixels[4 * i] !== 255)
                return null;
            at.push([i % size - origin, Math.floor(i / size) - origin]);
        }
        return at.length > 0 ? at : null;
    }
    // A colour as the canvas's pixels hold it (red first), opaque.
    function pixelOf(colour) {
        var context = document.createElement('canvas').getContext('2d');
        context.fillStyle = colour;
        context.fillRect(0, 0, 1, 1);
        var p = context.getImageData(0, 0, 1, 1).data;
        return { r: p[0], g: p[1], b: p[2] };
    }
    // Draws a block's dots on its canvas for the grid as it is now.
    function draw(canvas) {
        var ratio = window.devicePixelRatio || 1;
        var width = blockColumns * grid.d + 2 * pad, height = blockRows * grid.p + 2 * pad;
        canvas.width = Math.ceil(width * ratio);
        canvas.height = Math.ceil(height * ratio);
        canvas.style.width = width + 'px';
        canvas.style.height = height + 'px';
        var context = canvas.getContext('2d');
        var lines = canvas.dots.split('|');
        if (grid.stamp !== null) {
            var image = context.createImageData(canvas.width, canvas.height);
            var data = image.data, across = canvas.width, down = canvas.height;
            var ink = pixelOf(grid.ink), at = grid.stamp;
            var stepX = Math.round(grid.d * ratio), stepY = Math.round(grid.p * ratio);
            var origin = Math.round(pad * ratio);
            for (var r = 0; r < lines.length; ++r) {
                var line = lines[r], top = origin + r * stepY;
                for (var c = 0, i = 0; i < line.length; ++c, i += 6) {
                    var red = ink.r, green = ink.g, blue = ink.b;
                    if (line.charCodeAt(i) !== 120) {
                        var value = parseInt(line.substr(i, 6), 16);
                        red = value >> 16;
                        green = (value >> 8) & 255;
                        blue = value & 255;
                    }
                    var left = origin + c * stepX;
                    for (var k = 0; k < at.length; ++k) {
                        var x = left + at[k][0], y = top + at[k][1];
                        if (x < 0 || y < 0 || x >= across || y >= down)
                            continue;
                        var o = 4 * (y * across + x);
                        data[o] = red;
                        data[o + 1] = green;
                        data[o + 2] = blue;
                        data[o + 3] = 255;
                    }
                }
            }
            context.putImageData(image, 0, 0);
            canvas.drawn = drawing;
            return;
        }
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        context.font = grid.font;
        context.textBaseline = 'alphabetic';
        var shown = '';
        for (var r = 0; r < lines.length; ++r) {
            var line = lines[r], y = pad + r * grid.p + grid.baseline;
            for (var c = 0, i = 0; i < line.length; ++c, i += 6) {
                var colour = line.charCodeAt(i) === 120 ? grid.ink : '#' + line.substr(i, 6);
                if (colour !== shown)
                    context.fillStyle = shown = colour;
                context.fillText('.', pad + c * grid.d, y);
            }
        }
        canvas.drawn = drawing;
    }
    // Which grid the blocks drawn so far were drawn for.
    var drawing = 0;
    var blocks = {};
    var asked = 0;
    function place(key, dots) {
        var at = key.split(',');
        var block = document.createElement('canvas');
        block.className = 't';
        block.dataset.k = key;
        block.style.setProperty('--r', at[0]);
        block.style.setProperty('--c', at[1]);
        block.dots = dots;
        block.drawn = -1;
        extent.appendChild(block);
        blocks[key] = block;
    }
    window.dotmosaicBlock = function (key, dots) {
        if (blocks[key] === 'asked')
            place(key, dots);
    };
    function span(from, to, unit, count, size) {
        var last = Math.ceil(count / size) - 1;
        return [Math.max(0, Math.floor(from / unit / size)), Math.min(last, Math.floor(to / unit / size))];
    }
    function keysIn(range) {
        var keys = [];
        for (var r = range[0][0]; r <= range[0][1]; ++r)
            for (var c = range[1][0]; c <= range[1][1]; ++c)
                keys.push(r * blockRows + ',' + c * blockColumns);
        return keys;
    }
    function ranges() {
        var w = window.innerWidth, h = window.innerHeight, x = window.scrollX, y = window.scrollY;
        return {
            // With the blocks before the view whose dots' ink reaches into it.
            seen: [span(y - pad, y + h, grid.p, rows, blockRows), span(x - pad, x + w, grid.d, columns, blockColumns)],
            near: [span(y - h / 2, y + 1.5 * h, grid.p, rows, blockRows),
                   span(x - w / 2, x + 1.5 * w, grid.d, columns, blockColumns)],
            keep: [span(y - h, y + 2 * h, grid.p, rows, blockRows),
                   span(x - w, x + 2 * w, grid.d, columns, blockColumns)]
        };
    }
    function ask(key) {
        blocks[key] = 'asked';
        ++asked;
        var at = key.split(',');
        var script = document.createElement('script');
        script.src = base + '?r=' + at[0] + '&c=' + at[1];
        script.onload = script.onerror = function () {
            this.remove();
            --asked;
            // Not asked again while it stays near.
            if (blocks[key] === 'asked')
                blocks[key] = 'failed';
            soon();
        };
        document.head.appendChild(script);
    }
    // A drag of a scroll bar passes many places on its way: what each asked
    // for comes in turn, and only what is in view when it comes is drawn
    // then. The rest is drawn while the engine is idle.
    var kMostAsked = 32;
    function update() {
        var at = ranges();
        for (var key in blocks) {
            var k = key.split(',');
            var r = k[0] / blockRows, c = k[1] / blockColumns;
            if (r < at.keep[0][0] || r > at.keep[0][1] || c < at.keep[1][0] || c > at.keep[1][1]) {
                if (typeof blocks[key] === 'object')
                    blocks[key].remove();
                delete blocks[key];
            }
        }
        var seen = keysIn(at.seen);
        seen.forEach(function (key) {
            var block = blocks[key];
            if (block === undefined && asked < kMostAsked)
                ask(key);
            else if (typeof block === 'object' && block.drawn !== drawing)
                draw(block);
        });
        if (asked === 0)
            keysIn(at.near).forEach(function (key) {
                if (blocks[key] === undefined)
                    ask(key);
            });
        idle();
    }
    var idling = false;
    function idle() {
        if (idling)
            return;
        idling = true;
        requestIdleCallback(function (deadline) {
            idling = false;
            for (var key in blocks) {
                var block = blocks[key];
                if (typeof block === 'object' && block.drawn !== drawing) {
                    if (deadline.timeRemaining() < 12)
                        return idle();
                    draw(block);
                }
            }
        });
    }
    var pending = false;
    function soon() {
        if (!pending) {
            pending = true;
            requestAnimationFrame(function () { pending = false; update(); });
        }
    }
    // A face that loads late changes the grid, and every block with it.
    function regrid() {
        var was = JSON.stringify(grid);
        measure();
        if (JSON.stringify(grid) !== was)
            ++drawing;
        soon();
    }
    measure();
    INITIAL.forEach(function (block) { place(block[0], block[1]); });
    keysIn(ranges().seen).forEach(function (key) {
        if (typeof blocks[key] === 'object')
            draw(blocks[key]);
    });
    window.addEventListener('scroll', soon, { passive: true });
    window.addEventListener('resize', function () { clip(); soon(); });
    document.fonts.addEventListener('loadingdone', regrid);
    document.fonts.ready.then(regrid);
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

// One viewer per profile: the first call installs a new one as the profile's handler for kScheme,
// and later calls find that handler and cast it back, which holds only while nothing else installs
// a handler for kScheme on the profile.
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
    // Each page served takes the next number, so an address of a page since stopped names no entry
    // and its requests are not found. The view's size is kept to choose the blocks built into the
    // document.
    const std::uint64_t id = next_++;
    served_[id] = {std::move(page), view};
    // For id 7 the address ends in view/7/; the trailing slash makes the path "/7/", the form
    // requestStarted() answers with the document.
    return QUrl(QStringLiteral("%1://view/%2/").arg(QLatin1String(kScheme)).arg(id));
}

void PreviewViewer::stopServing(const QUrl& viewer)
{
    bool number = false;
    // From "/7/" the second '/'-separated section is "7"; an address of another scheme, or with no
    // number there, erases nothing, and neither does a number no longer served.
    const std::uint64_t id = viewer.path().section(QLatin1Char('/'), 1, 1).toULongLong(&number);
    if (viewer.scheme() == QLatin1String(kScheme) && number)
        served_.erase(id);
}

QByteArray PreviewViewer::document(std::uint64_t id, const Served& served) const
{
    // The document opens with the page header up to its first <font tag; the font itself is
    // carried by the probe.
    const PageRowIndex& page = *served.page;
    QByteArray out(
        dotmosaic::DotPageWriter::kHeader.substr(0, dotmosaic::DotPageWriter::kHeader.find("<font ")).data(),
        static_cast<qsizetype>(dotmosaic::DotPageWriter::kHeader.find("<font ")));
    // The grid starts as the dot face draws it, 2 x 2 px, until the
    // script's probe measures it.
    out += "<style>:root{--d:2px;--p:2px}"
           ".t{position:absolute;left:calc(var(--c) * var(--d) - 8px);top:calc(var(--r) * var(--p) - 8px)}"
           "</style>";
    // The probe is absolute and hidden: it takes no room and is never seen, yet has a layout box
    // the script measures. Each canvas of class t is placed 8 px up and left of its cell, the same
    // pad the script draws its dots in from, so the two must stay equal.
    out += "<div id=probe style=\"position:absolute;visibility:hidden\">" +
           QByteArray::fromStdString(probe()) + "</div>";
    // The extent gives the document the page's full scroll size, columns × dot width by rows × row
    // pitch, whatever blocks are present; the blocks are placed in it absolutely.
    out += "<div id=extent style=\"position:relative;width:calc(" + QByteArray::number(page.columns()) +
           " * var(--d));height:calc(" + QByteArray::number(page.rows()) + " * var(--p))\"></div><script>";
    // What the pane shows at first comes with the document, so that the
    // document's completion is that of the view.
    const auto across = static_cast<std::size_t>(std::max(served.view.width(), 1));
    // Built in are the blocks starting within the view at the starting 2 px grid: for a view of
    // 800 × 600 px, rows below 300 and columns below 400, stepped by a block. A view of no size
    // counts as 1 px, which still takes the block at 0,0.
    const auto down = static_cast<std::size_t>(std::max(served.view.height(), 1));
    QByteArray initial = "[";
    for (std::size_t row = 0; row < page.rows() && row * 2 < down; row += kRows)
        for (std::size_t column = 0; column < page.columns() && column * 2 < across; column += kColumns)
            initial += (initial.size() > 1 ? ",[\"" : "[\"") + QByteArray::number(row) + ',' +
                       QByteArray::number(column) + "\"," + blockDots(page, row, column) + "]";
    initial += "]";
    // The script measures the grid from the probe's drawn box, places the built-in blocks and
    // draws those in view. On a scroll it asks, a frame later, for blocks in view (at most 32
    // outstanding), and for blocks near the view only when none is outstanding; it drops blocks
    // more than a view's height or width away on any side, and draws the rest while the engine is
    // idle. A face that loads late has the grid measured again and, when it changed, every block
    // redrawn.
    QByteArray script(kViewerScript);
    // BLOCK_ROWS and BLOCK_COLUMNS go before ROWS and COLUMNS, which lie inside them: replaced
    // first, ROWS would turn BLOCK_ROWS into BLOCK_ followed by a number.
    script.replace("BLOCK_ROWS", QByteArray::number(static_cast<qulonglong>(kRows)));
    script.replace("BLOCK_COLUMNS", QByteArray::number(static_cast<qulonglong>(kColumns)));
    script.replace("ROWS", QByteArray::number(static_cast<qulonglong>(page.rows())));
    script.replace("COLUMNS", QByteArray::number(static_cast<qulonglong>(page.columns())));
    // BASE becomes a quoted string, the address of this page's blocks, to which the script adds
    // ?r=row&c=column.
    script.replace("BASE", "'" + QByteArray(kScheme) + "://view/" + QByteArray::number(id) + "/block'");
    // Last: the blocks' dots hold none of the names replaced above.
    script.replace("INITIAL", initial);
    out += script + "</script>";
    return out;
}

void PreviewViewer::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    // A path "/7/" splits to "", "7", "" and asks for the document; "/7/block" splits to "", "7",
    // "block" and asks for a block; any other count of parts is not found.
    const QStringList path = url.path().split(QLatin1Char('/'));
    bool number = false;
    // value(1) gives an empty string for a path too short, which fails the number test before the
    // entry found is used.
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
            // Only a block's own start within the page is answered: a multiple of the block's rows
            // and columns and inside the page, the keys the script asks for.
            if (!rowOk || !columnOk || row % kRows != 0 || column % kColumns != 0 || row >= page.rows() ||
                column >= page.columns()) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            // The script places the dots only while it still waits for that key, so a block
            // dropped from the kept range before its answer came is ignored.
            body = "dotmosaicBlock(\"" + QByteArray::number(row) + ',' + QByteArray::number(column) + "\"," +
                   blockDots(page, row, column) + ");";
            type = "text/javascript";
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The reply is read from a buffer parented to the job, so it goes when the job does.
        auto* buffer = new QBuffer(job);
        buffer->setData(body);
        job->reply(type, buffer);
    } catch (const PageRowIndex::Error&) {
        // An index that fails to read its rows fails the request; the script then marks such a
        // block as failed and does not ask for it again until it has left the kept range.
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
    }
}
