#include "DotPageWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dotmosaic {

namespace {

// Two lowercase hex digits for every byte value.
constexpr std::array<std::array<char, 2>, 256> makeHexTable()
{
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i][0] = digits[i >> 4];
        table[i][1] = digits[i & 15];
    }
    return table;
}

constexpr auto kHex = makeHexTable();

constexpr char kFirstOpen[] = "<font color=#";       // 13 bytes
constexpr char kNextOpen[] = "</font><font color=#"; // 20 bytes

// Writes "rrggbb>." for a 0x00BBGGRR colour and returns the end.
inline char* putColourTail(char* out, std::uint32_t colour)
{
    std::memcpy(out, kHex[colour & 0xFF].data(), 2);
    std::memcpy(out + 2, kHex[(colour >> 8) & 0xFF].data(), 2);
    std::memcpy(out + 4, kHex[(colour >> 16) & 0xFF].data(), 2);
    out[6] = '>';
    out[7] = '.';
    return out + 8;
}

// How many of colours[0, count) continue a run of `colour` (24 bits, the top
// byte ignored): the index of the first pixel that differs, or count. Sixteen
// pixels a step where vector compares exist, then one at a time.
inline std::size_t runLength(const std::uint32_t* colours, std::size_t count, std::uint32_t colour)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i want = _mm_set1_epi32(static_cast<int>(colour));
    auto differs = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + at));
        return _mm_and_si128(_mm_xor_si128(v, want), mask);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i any = _mm_or_si128(_mm_or_si128(differs(i), differs(i + 4)),
                                         _mm_or_si128(differs(i + 8), differs(i + 12)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF)
            break;
    }
    for (; i + 4 <= count; i += 4)
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(differs(i), _mm_setzero_si128())) != 0xFFFF)
            break;
#else
    // Two pixels a step as one 64-bit word.
    const std::uint64_t want = std::uint64_t{colour} << 32 | colour;
    for (; i + 2 <= count; i += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, colours + i, 8);
        if (((pair ^ want) & 0x00FFFFFF00FFFFFFull) != 0)
            break;
    }
#endif
    while (i < count && (colours[i] & 0x00FFFFFFu) == colour)
        ++i;
    return i;
}

} // namespace

DotPageWriter::DotPageWriter(ByteSink& sink, std::size_t bufferSize)
    : sink_(sink), capacity_(std::max(bufferSize, kMaxToken * 64 + kHeader.size()))
{
    buffers_[0] = std::make_unique_for_overwrite<char[]>(capacity_);
    buffers_[1] = std::make_unique_for_overwrite<char[]>(capacity_);
    buffer_ = buffers_[0].get();
}

DotPageWriter::~DotPageWriter()
{
    // The sink may still be writing from one of our buffers.
    sink_.release();
}

void DotPageWriter::makeRoom(std::size_t bytes)
{
    if (capacity_ - used_ < bytes)
        flush();
}

void DotPageWriter::flush()
{
    if (used_ == 0)
        return;
    const std::size_t size = used_;
    used_ = 0;
    char* full = buffer_;
    buffer_ = full == buffers_[0].get() ? buffers_[1].get() : buffers_[0].get();
    sink_.write(full, size);
}

void DotPageWriter::beginPage()
{
    previous_ = kNoColour;
    runs_ = 0;
    makeRoom(kHeader.size());
    std::memcpy(buffer_ + used_, kHeader.data(), kHeader.size());
    used_ += kHeader.size();
}

void DotPageWriter::putPixel(std::uint32_t colour)
{
    putPixels(&colour, 1);
}

void DotPageWriter::putPixels(const std::uint32_t* colours, std::size_t count)
{
    while (count > 0) {
        makeRoom(kMaxToken);
        // As many pixels as surely fit, at the largest token each.
        const std::size_t chunk = std::min(count, (capacity_ - used_) / kMaxToken);
        char* out = buffer_ + used_;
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
        used_ = static_cast<std::size_t>(out - buffer_);
        colours += chunk;
        count -= chunk;
    }
}

void DotPageWriter::endRow()
{
    makeRoom(kRowEnd.size());
    std::memcpy(buffer_ + used_, kRowEnd.data(), kRowEnd.size());
    used_ += kRowEnd.size();
}

// Pixels fetched and written at a time: keeps memory flat for any width.
constexpr int kPagePiecePixels = 16384;

std::uint64_t writePage(ByteSink& sink, const PageSource& source, const RowProgress& progress)
{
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
