#include "DotPageWriter.h"

#include "StandardPageWriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dotmosaic {

namespace {

using pagebytes::putHexColour;
using pagebytes::runLength;

constexpr char kFirstOpen[] = "<font color=#";       // 13 bytes
constexpr char kNextOpen[] = "</font><font color=#"; // 20 bytes

// Writes "rrggbb>." for a 0x00BBGGRR colour and returns the end.
inline char* putColourTail(char* out, std::uint32_t colour)
{
    out = putHexColour(out, colour);
    out[0] = '>';
    out[1] = '.';
    return out + 2;
}

} // namespace

DotPageWriter::DotPageWriter(ByteSink& sink, std::size_t bufferSize)
    : buffer_(sink, std::max(bufferSize, kMaxToken * 64 + kHeader.size()))
{
}

DotPageWriter::~DotPageWriter() = default;

void DotPageWriter::flush()
{
    buffer_.flush();
}

void DotPageWriter::beginPage()
{
    previous_ = kNoColour;
    runs_ = 0;
    buffer_.append(kHeader.data(), kHeader.size());
}

void DotPageWriter::putPixel(std::uint32_t colour)
{
    putPixels(&colour, 1);
}

void DotPageWriter::putPixels(const std::uint32_t* colours, std::size_t count)
{
    while (count > 0) {
        char* out = buffer_.reserve(kMaxToken);
        // As many pixels as surely fit, at the largest token each.
        const std::size_t chunk = std::min(count, buffer_.room() / kMaxToken);
        std::uint32_t previous = previous_;
        std::uint64_t runs = runs_;
        for (std::size_t i = 0; i < chunk; ++i) {
            // Equal page colours give equal strings, so comparing the 24 colour
            // bits decides a run exactly as comparing "#rrggbb" would.
            const std::uint32_t colour = colours[i] & 0x00FFFFFFu;
            if (colour == previous) {
                // A run: find where it ends, then write its dots at once.
                const std::size_t length = 1 + runLength(colours + i + 1, chunk - i - 1, previous);
                std::memset(out, '.', length);
                out += length;
                i += length - 1;
                continue;
            }
            ++runs;
            if (previous == kNoColour) {
                std::memcpy(out, kFirstOpen, sizeof kFirstOpen - 1);
                out += sizeof kFirstOpen - 1;
            } else {
                std::memcpy(out, kNextOpen, sizeof kNextOpen - 1);
                out += sizeof kNextOpen - 1;
            }
            out = putColourTail(out, colour);
            previous = colour;
        }
        previous_ = previous;
        runs_ = runs;
        buffer_.advance(out);
        colours += chunk;
        count -= chunk;
    }
}

void DotPageWriter::endRow()
{
    buffer_.append(kRowEnd.data(), kRowEnd.size());
}

// Pixels fetched and written at a time: keeps memory flat for any width.
constexpr int kPagePiecePixels = 16384;

std::uint64_t writePage(ByteSink& sink, const PageSource& source, const RowProgress& progress)
{
    if (source.form == PageForm::Standard)
        return writeStandardPage(sink, source, progress);
    DotPageWriter writer(sink);
    writer.beginPage();
    const int piece = std::min(source.width, kPagePiecePixels);
    std::vector<std::uint32_t> scratch(static_cast<std::size_t>(std::max(piece, 1)));
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; x += piece) {
            const int count = std::min(piece, source.width - x);
            writer.putPixels(source.fetchRow(y, x, count, scratch.data()), static_cast<std::size_t>(count));
        }
        writer.endRow();
        if (progress)
            progress(y + 1);
    }
    writer.flush();
    sink.finish();
    return writer.runs();
}

} // namespace dotmosaic
