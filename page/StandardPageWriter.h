#pragma once

#include "ByteSink.h"
#include "DotPageWriter.h"
#include "PageBuffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace dotmosaic {

// How much a standards page holds at once; tests make them small.
struct StandardPageLimits {
    std::size_t bandPixels = std::size_t{1} << 20;  // pixels counted at a time: 4 MiB
    std::size_t bandColours = std::size_t{1} << 16; // colours counted in a band
    std::size_t names = std::size_t{1} << 17;       // named colours in a page
};

// Writes the standards page: an HTML document in standards mode whose dots
// keep their shape and colour in every engine. Each pixel row is one <p>
// block of "." characters in the dot face (DotFace.h), which the page embeds
// in its head: every "." a 2 x 2 px square of its colour, the rows 2px
// apart. A run of one colour within a row is one element: a colour that
// several runs share is named, by a CSS rule for a short custom element
// ("<a->.</a->"); any other is "<font color=#rrggbb>". Colours come in as
// 0x00BBGGRR; the top byte is ignored.
//
// The names are chosen band by band: the caller hands each band of rows (or,
// for rows wider than a band, each piece of a row) to nameColours() before
// writing it, which counts the band's runs by colour in a bounded table and
// names the colours shared there. The first band's rules sit in the head;
// a later band's new rules come in a <style> element before its rows.
//
// Bytes go out through large buffers as DotPageWriter's do; call endPage(),
// flush() and then the sink's finish() once the page is done.
class StandardPageWriter {
public:
    using Limits = StandardPageLimits;
    static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;

    explicit StandardPageWriter(ByteSink& sink, const Limits& limits = {},
                                std::size_t bufferSize = kDefaultBufferSize);
    StandardPageWriter(const StandardPageWriter&) = delete;
    StandardPageWriter& operator=(const StandardPageWriter&) = delete;

    // The head up to the colour rules, for rows of `width` dots.
    void beginPage(int width);
    // Counts the runs of `rows` rows of `width` pixels each, and names the
    // colours they share that are not named yet, most runs first, where a
    // name makes the page smaller.
    void nameColours(const std::uint32_t* pixels, std::size_t width, std::size_t rows);
    void beginRow();
    void putPixels(const std::uint32_t* colours, std::size_t count);
    void endRow();
    // Closes the head when no row came.
    void endPage();
    void flush() { buffer_.flush(); }

    // The colour runs (elements) of the page so far.
    std::uint64_t runs() const { return runs_; }
    // The colours named so far.
    std::size_t namedColours() const { return namesUsed_; }

private:
    static constexpr std::uint32_t kEmpty = 0xFF000000u; // never equals a masked colour
    static constexpr std::uint32_t kUnnamed = 0xFFFFFFFFu;
    // Largest token: "</a-xxx>" closing a run, "<font color=#rrggbb>." opening one.
    static constexpr std::size_t kMaxToken = 8 + 21;
    static constexpr std::size_t kMaxRule = 5 + 16 + 16; // "name{color:#rrggbb}", "<style>", "</style>"

    struct Slot {
        std::uint32_t colour = kEmpty;
        std::uint32_t value = 0;
    };

    std::uint32_t nameOf(std::uint32_t colour) const;
    void addName(std::uint32_t colour, std::uint32_t name);
    void countRun(std::uint32_t colour);
    void closeHead();
    char* closeRun(char* out);

    pagebytes::PageBuffer buffer_;
    Limits limits_;
    std::vector<Slot> named_;  // colour -> name, open addressing
    std::vector<Slot> counts_; // colour -> runs in the band, open addressing
    std::size_t bandColours_ = 0;
    std::uint32_t namesUsed_ = 0;
    bool headOpen_ = false;
    bool runOpen_ = false;
    std::uint32_t current_ = kEmpty; // the open run's colour
    std::uint32_t currentName_ = kUnnamed;
    std::uint64_t runs_ = 0;
};

// Writes the whole standards page for `source` (whatever its form) into
// `sink`, band by band: memory stays bounded for any size. Returns the
// page's colour runs.
std::uint64_t writeStandardPage(ByteSink& sink, const PageSource& source, const RowProgress& progress = {},
                                const StandardPageLimits& limits = {});

} // namespace dotmosaic
