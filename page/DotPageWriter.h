#pragma once

#include "ByteSink.h"
#include "PageBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace dotmosaic {

// Writes the dot page: a fixed header, then one "." per pixel inside
// <font color=#rrggbb> runs that merge equal neighbours in scan order (also
// across row ends), and "<br>" CR LF after every row. Nothing follows the last
// row. Colours come in as 0x00BBGGRR; the top byte is ignored, so the
// out-of-picture value 0xFFFFFFFF is white.
//
// Bytes are gathered in large buffers and handed to the sink in big blocks,
// alternating between two buffers so that the sink can write one while the
// other fills. Call flush() and then the sink's finish() once the page is
// done; the destructor does not flush, so that a page abandoned by an
// exception writes nothing more.
class DotPageWriter {
public:
    static constexpr std::string_view kHeader =
        "<html><BODY bgcolor=#000000 leftmargin=0 topmargin=0><font style='line-height:25%;"
        "font-size:6pt;font-family:Small Fonts;font-weight:normal;font-style:normal'>";
    static constexpr std::string_view kRowEnd = "<br>\r\n";
    static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;

    explicit DotPageWriter(ByteSink& sink, std::size_t bufferSize = kDefaultBufferSize);
    DotPageWriter(const DotPageWriter&) = delete;
    DotPageWriter& operator=(const DotPageWriter&) = delete;
    ~DotPageWriter();

    void beginPage();
    void putPixel(std::uint32_t colour);
    // The same bytes as putPixel for each colour in turn, much faster.
    void putPixels(const std::uint32_t* colours, std::size_t count);
    void endRow();
    void flush();

    // The colour runs (<font> elements) of the page so far.
    std::uint64_t runs() const { return runs_; }

private:
    // Largest token: "</font><font color=#rrggbb>."
    static constexpr std::size_t kMaxToken = 28;
    static constexpr std::uint32_t kNoColour = 0xFF000000u; // never equals a masked colour

    pagebytes::PageBuffer buffer_;
    std::uint32_t previous_ = kNoColour;
    std::uint64_t runs_ = 0;
};

// Hands out a picture's colours (0x00BBGGRR) row by row, top row first:
// `count` pixels of row y from column x0 on. It returns a pointer to them,
// either into its own storage or into `scratch`, which holds `count` values.
using RowFetcher = std::function<const std::uint32_t*(int y, int x0, int count, std::uint32_t* scratch)>;

// The page's form: the classic page above (the window's), or the standards
// page of StandardPageWriter, whose dots keep their shape in every engine.
enum class PageForm { Classic, Standard };

// A page to write: its size in dots, where its colours come from, and its form.
struct PageSource {
    int width = 0;
    int height = 0;
    RowFetcher fetchRow;
    PageForm form = PageForm::Classic;
};

// Called after each row is written, with the number of rows done so far.
// It may throw to abandon the page.
using RowProgress = std::function<void(int rowsDone)>;

// Writes the whole page for `source` into `sink` (header, rows, one flush),
// in the source's form, asking for each row in pieces, so that memory stays
// flat for any width. Returns the page's colour runs.
std::uint64_t writePage(ByteSink& sink, const PageSource& source, const RowProgress& progress = {});

} // namespace dotmosaic
