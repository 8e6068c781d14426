#include "StandardPageWriter.h"

#include "DotFace.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

namespace dotmosaic {

namespace {

using pagebytes::putHexColour;
using pagebytes::runLength;

// Standards mode, black as the classic page, and rows of 2 x 2 px dots in
// the dot face, embedded as a data: address so that every engine draws the
// same pixels whatever fonts the machine has: its "." is a 2 x 2 px square at
// 8px, filling a 2px line, on the pixel grid. Its "0" is as wide, so the
// letter spacing of 2px less 1ch is nothing in the face; should an engine
// refuse the face, its monospace "." is one `ch` wide and the same spacing
// still puts the dots 2px apart. A 2px line height stacks the rows 2px apart.
// Every row is a box of one known size, the page's width in dots by one
// row, contained (size, layout and style) so that the engine lays each row
// out alone and never the page again for a row's content. Paint is not
// contained: a monospace "." drawn in the face's stead sits 2 to 4 px below
// its line and must not be clipped to the row. This loads faster in every
// engine than leaving rows off screen to the engine (content-visibility),
// which costs more for the rows in view than it saves for the others.
constexpr std::string_view kHeadStart =
    "<!DOCTYPE html>\n<html><head><meta charset=utf-8><style>@font-face{font-family:dot;"
    "src:url(data:font/ttf;base64,";
constexpr std::string_view kHeadRules =
    ")}body{margin:0;background:#000}"
    "p{margin:0;height:2px;contain:size layout style;"
    "font:8px/2px dot,monospace;letter-spacing:calc(2px - 1ch);white-space:nowrap;width:";
constexpr std::string_view kHeadEnd = "</style></head><body>\n";
constexpr std::string_view kRowStart = "<p>";
constexpr std::string_view kRowEnd = "\n";
// A colour of its own is a presentational <font color>, which the engines
// take without parsing a declaration block for each element as for a style
// attribute: on noise it loaded 1.1 times faster than the same page with
// <a style=color:#rrggbb> in Chromium and 1.5 times in Firefox.
constexpr char kUnnamedOpen[] = "<font color=#"; // 13 bytes
constexpr char kUnnamedClose[] = "</font>";      // 7 bytes
constexpr std::size_t kUnnamedRunBytes = 13 + 6 + 1 + 7;

constexpr std::string_view kNameFirst = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kNameDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// The length of the custom element name of name number `index`: "a-" to
// "z-" first, then "a-0" to "z-z", "a-00" and on. A custom element's name
// needs a hyphen; with it always second, no name is one of the reserved
// hyphenated names (font-face and the like).
std::size_t nameLength(std::uint32_t index)
{
    std::size_t length = 2;
    std::uint64_t block = kNameFirst.size();
    while (index >= block) {
        index -= static_cast<std::uint32_t>(block);
        block *= kNameDigits.size();
        ++length;
    }
    return length;
}

char* putName(char* out, std::uint32_t index)
{
    std::size_t suffix = 0;
    std::uint64_t block = kNameFirst.size();
    while (index >= block) {
        index -= static_cast<std::uint32_t>(block);
        block *= kNameDigits.size();
        ++suffix;
    }
    *out++ = kNameFirst[index % kNameFirst.size()];
    *out++ = '-';
    std::uint32_t rest = index / static_cast<std::uint32_t>(kNameFirst.size());
    for (std::size_t i = suffix; i > 0; --i) {
        out[i - 1] = kNameDigits[rest % kNameDigits.size()];
        rest /= static_cast<std::uint32_t>(kNameDigits.size());
    }
    return out + suffix;
}

inline std::size_t slotOf(std::uint32_t colour, std::size_t mask)
{
    return (colour * 0x9E3779B1u) >> 8 & mask;
}

std::size_t tableSize(std::size_t entries)
{
    std::size_t size = 16;
    while (size < entries * 2)
        size *= 2;
    return size;
}

} // namespace

// The names of at most five characters, which the token sizes allow for.
constexpr std::size_t kMostNames = 26 * (1 + 36 + 36 * 36 + 36 * 36 * 36);

StandardPageWriter::StandardPageWriter(ByteSink& sink, const Limits& limits, std::size_t bufferSize)
    : buffer_(sink, std::max(bufferSize, kMaxToken * 64 + kHeadStart.size() + 64)), limits_(limits)
{
    limits_.names = std::min(limits_.names, kMostNames);
    named_.resize(tableSize(limits_.names));
    counts_.resize(tableSize(limits_.bandColours));
}

std::uint32_t StandardPageWriter::nameOf(std::uint32_t colour) const
{
    const std::size_t mask = named_.size() - 1;
    for (std::size_t at = slotOf(colour, mask);; at = (at + 1) & mask) {
        if (named_[at].colour == colour)
            return named_[at].value;
        if (named_[at].colour == kEmpty)
            return kUnnamed;
    }
}

void StandardPageWriter::addName(std::uint32_t colour, std::uint32_t name)
{
    const std::size_t mask = named_.size() - 1;
    std::size_t at = slotOf(colour, mask);
    while (named_[at].colour != kEmpty)
        at = (at + 1) & mask;
    named_[at] = {colour, name};
}

void StandardPageWriter::countRun(std::uint32_t colour)
{
    const std::size_t mask = counts_.size() - 1;
    for (std::size_t at = slotOf(colour, mask);; at = (at + 1) & mask) {
        if (counts_[at].colour == colour) {
            ++counts_[at].value;
            return;
        }
        if (counts_[at].colour == kEmpty) {
            // A full table counts only the colours it holds.
            if (bandColours_ == limits_.bandColours)
                return;
            counts_[at] = {colour, 1};
            ++bandColours_;
            return;
        }
    }
}

void StandardPageWriter::beginPage(int width)
{
    runs_ = 0;
    runOpen_ = false;
    buffer_.append(kHeadStart.data(), kHeadStart.size());
    const std::string_view face = dotFaceBase64();
    buffer_.append(face.data(), face.size());
    buffer_.append(kHeadRules.data(), kHeadRules.size());
    // A row's width: its dots'.
    char* out = buffer_.reserve(64);
    out = std::to_chars(out, out + 24, std::uint64_t{2} * static_cast<std::uint64_t>(std::max(width, 0))).ptr;
    constexpr std::string_view tail = "px}";
    std::memcpy(out, tail.data(), tail.size());
    buffer_.advance(out + tail.size());
    headOpen_ = true;
}

void StandardPageWriter::nameColours(const std::uint32_t* pixels, std::size_t width, std::size_t rows)
{
    std::fill(counts_.begin(), counts_.end(), Slot{});
    bandColours_ = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint32_t* row = pixels + y * width;
        for (std::size_t x = 0; x < width;) {
            const std::uint32_t colour = row[x] & 0x00FFFFFFu;
            x += 1 + runLength(row + x + 1, width - x - 1, colour);
            countRun(colour);
        }
    }
    // The band's shared colours that have no name yet, most runs first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared; // runs, colour
    for (const Slot& slot : counts_)
        if (slot.colour != kEmpty && slot.value >= 2 && nameOf(slot.colour) == kUnnamed)
            shared.emplace_back(slot.value, slot.colour);
    std::sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    bool styleOpen = headOpen_;
    for (const auto& [count, colour] : shared) {
        if (namesUsed_ == limits_.names)
            break;
        // A name pays when what its runs save is more than its rule costs.
        const std::size_t length = nameLength(namesUsed_);
        const std::size_t namedRunBytes = 2 * length + 5; // "<name>" and "</name>"
        if (count * (kUnnamedRunBytes - namedRunBytes) <= length + 15)
            break; // the names after it are no shorter and their runs no more
        char* out = buffer_.reserve(kMaxRule);
        if (!styleOpen) {
            std::memcpy(out, "<style>", 7);
            out += 7;
            styleOpen = true;
        }
        out = putName(out, namesUsed_);
        std::memcpy(out, "{color:#", 8);
        out = putHexColour(out + 8, colour);
        *out++ = '}';
        buffer_.advance(out);
        addName(colour, namesUsed_++);
    }
    if (styleOpen && !headOpen_)
        buffer_.append("</style>", 8);
}

void StandardPageWriter::closeHead()
{
    if (!headOpen_)
        return;
    buffer_.append(kHeadEnd.data(), kHeadEnd.size());
    headOpen_ = false;
}

void StandardPageWriter::beginRow()
{
    closeHead();
    buffer_.append(kRowStart.data(), kRowStart.size());
}

char* StandardPageWriter::closeRun(char* out)
{
    if (currentName_ == kUnnamed) {
        std::memcpy(out, kUnnamedClose, sizeof kUnnamedClose - 1);
        return out + sizeof kUnnamedClose - 1;
    }
    *out++ = '<';
    *out++ = '/';
    out = putName(out, currentName_);
    *out++ = '>';
    return out;
}

void StandardPageWriter::putPixels(const std::uint32_t* colours, std::size_t count)
{
    while (count > 0) {
        char* out = buffer_.reserve(kMaxToken);
        // As many pixels as surely fit, at the largest token each.
        const std::size_t chunk = std::min(count, buffer_.room() / kMaxToken);
        for (std::size_t i = 0; i < chunk; ++i) {
            const std::uint32_t colour = colours[i] & 0x00FFFFFFu;
            if (runOpen_ && colour == current_) {
                // A run: find where it ends, then write its dots at once.
                const std::size_t length = 1 + runLength(colours + i + 1, chunk - i - 1, colour);
                std::memset(out, '.', length);
                out += length;
                i += length - 1;
                continue;
            }
            if (runOpen_)
                out = closeRun(out);
            ++runs_;
            runOpen_ = true;
            current_ = colour;
            currentName_ = nameOf(colour);
            if (currentName_ == kUnnamed) {
                std::memcpy(out, kUnnamedOpen, sizeof kUnnamedOpen - 1);
                out = putHexColour(out + sizeof kUnnamedOpen - 1, colour);
            } else {
                *out++ = '<';
                out = putName(out, currentName_);
            }
            out[0] = '>';
            out[1] = '.';
            out += 2;
        }
        buffer_.advance(out);
        colours += chunk;
        count -= chunk;
    }
}

void StandardPageWriter::endRow()
{
    char* out = buffer_.reserve(kMaxToken);
    if (runOpen_)
        out = closeRun(out);
    runOpen_ = false;
    std::memcpy(out, kRowEnd.data(), kRowEnd.size());
    buffer_.advance(out + kRowEnd.size());
}

void StandardPageWriter::endPage()
{
    closeHead();
}

// Pixels fetched at a time: the resize makes a row this much at a time.
constexpr int kFetchPixels = 16384;

std::uint64_t writeStandardPage(ByteSink& sink, const PageSource& source, const RowProgress& progress,
                                const StandardPageLimits& limits)
{
    const auto width = static_cast<std::size_t>(std::max(source.width, 0));
    const auto height = static_cast<std::size_t>(std::max(source.height, 0));
    const std::size_t bandPixels = std::max<std::size_t>(limits.bandPixels, 1);
    // A band is whole rows where a row fits, else a piece of a row; no more
    // rows than the page has.
    const std::size_t piece = std::min(std::max<std::size_t>(width, 1), bandPixels);
    const std::size_t bandRows =
        std::min(std::max<std::size_t>(1, bandPixels / std::max<std::size_t>(width, 1)),
                 std::max<std::size_t>(height, 1));
    std::vector<std::uint32_t> band(std::min(bandRows * piece, bandPixels));
    // The tables no larger than the page can fill: a band holds at most as
    // many colours as pixels, and a page at most half as many named colours
    // (each has two runs at least). A small page then costs no more memory,
    // nor fresh pages to fault in, than its size asks for; what is written
    // is the same.
    StandardPageLimits sized = limits;
    sized.bandColours = std::min(sized.bandColours, band.size());
    sized.names = std::min<std::uint64_t>(sized.names, static_cast<std::uint64_t>(width) * height / 2 + 1);
    StandardPageWriter writer(sink, sized);
    writer.beginPage(source.width);
    auto fetch = [&](int y, std::size_t x0, std::size_t count, std::uint32_t* into) {
        for (std::size_t done = 0; done < count;) {
            const auto n = static_cast<int>(std::min<std::size_t>(kFetchPixels, count - done));
            const std::uint32_t* got = source.fetchRow(y, static_cast<int>(x0 + done), n, into + done);
            if (got != into + done)
                std::memcpy(into + done, got, static_cast<std::size_t>(n) * sizeof *got);
            done += static_cast<std::size_t>(n);
        }
    };
    for (int y0 = 0; y0 < source.height;) {
        if (width <= bandPixels) {
            const int rows = static_cast<int>(
                std::min<std::size_t>(bandRows, static_cast<std::size_t>(source.height - y0)));
            for (int r = 0; r < rows; ++r)
                fetch(y0 + r, 0, width, band.data() + static_cast<std::size_t>(r) * width);
            writer.nameColours(band.data(), width, static_cast<std::size_t>(rows));
            for (int r = 0; r < rows; ++r) {
                writer.beginRow();
                writer.putPixels(band.data() + static_cast<std::size_t>(r) * width, width);
                writer.endRow();
                if (progress)
                    progress(y0 + r + 1);
            }
            y0 += rows;
        } else {
            // The first piece's names come before its row, the others' inside it.
            for (std::size_t x = 0; x < width; x += piece) {
                const std::size_t count = std::min(piece, width - x);
                fetch(y0, x, count, band.data());
                writer.nameColours(band.data(), count, 1);
                if (x == 0)
                    writer.beginRow();
                writer.putPixels(band.data(), count);
            }
            writer.endRow();
            ++y0;
            if (progress)
                progress(y0);
        }
    }
    writer.endPage();
    writer.flush();
    sink.finish();
    return writer.runs();
}

} // namespace dotmosaic
