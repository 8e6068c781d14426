#pragma once

#include "ByteSink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What the page writers share: the output buffers, the hex digits of a
// colour, and the search for where a colour run ends.
namespace dotmosaic::pagebytes {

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

inline constexpr auto kHex = makeHexTable();

// Writes "rrggbb" for a 0x00BBGGRR colour and returns the end.
inline char* putHexColour(char* out, std::uint32_t colour)
{
    std::memcpy(out, kHex[colour & 0xFF].data(), 2);
    std::memcpy(out + 2, kHex[(colour >> 8) & 0xFF].data(), 2);
    std::memcpy(out + 4, kHex[(colour >> 16) & 0xFF].data(), 2);
    return out + 6;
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

// The page's bytes gathered in large buffers and handed to the sink in big
// blocks, alternating between two buffers so that the sink can write one
// while the other fills. The destructor does not flush, so that a page
// abandoned by an exception writes nothing more.
//
// The buffers hold kFirstCapacity for the page's first kFirstBytes, and
// `capacity` after: a small page (a photo at --width 200 is 800 KB) reuses
// two small buffers rather than touching fresh memory as large as itself,
// each first touch of a memory page costing a fault; a large page is still
// written in big blocks, which hand fewer of them to the sink's thread.
class PageBuffer {
public:
    static constexpr std::size_t kFirstCapacity = std::size_t{16} << 10;
    static constexpr std::size_t kFirstBytes = std::size_t{2} << 20;

    PageBuffer(ByteSink& sink, std::size_t capacity)
        : sink_(sink), capacity_(std::min(capacity, kFirstCapacity)), largest_(capacity)
    {
        buffers_[0] = std::make_unique_for_overwrite<char[]>(capacity_);
        buffers_[1] = std::make_unique_for_overwrite<char[]>(capacity_);
        capacities_[0] = capacities_[1] = capacity_;
        buffer_ = buffers_[0].get();
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    // The sink may still be writing from one of our buffers.
    ~PageBuffer() { sink_.release(); }

    // Makes room for `bytes` (at most the capacity) and returns where they go.
    char* reserve(std::size_t bytes)
    {
        if (capacity_ - used_ < bytes)
            flush();
        return buffer_ + used_;
    }
    // How many bytes fit before the next flush.
    std::size_t room() const { return capacity_ - used_; }
    // Marks the bytes up to `end`, reserved before, as written.
    void advance(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
    void append(const char* data, std::size_t size)
    {
        while (size > 0) {
            char* out = reserve(std::min(size, capacity_));
            const std::size_t piece = std::min(size, room());
            std::memcpy(out, data, piece);
            used_ += piece;
            data += piece;
            size -= piece;
        }
    }
    void flush()
    {
        if (used_ == 0)
            return;
        const std::size_t size = used_;
        used_ = 0;
        char* full = buffer_;
        const int next = full == buffers_[0].get() ? 1 : 0;
        buffer_ = buffers_[next].get();
        capacity_ = capacities_[next];
        sink_.write(full, size);
        written_ += size;
        // The sink is done with the other buffer now: it may grow. Should
        // memory run out, the page goes on in the buffer it has.
        if (capacity_ < largest_ && written_ >= kFirstBytes) {
            const std::size_t grown = largest_;
            if (std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]); bigger) {
                buffers_[next] = std::move(bigger);
                buffer_ = buffers_[next].get();
                capacity_ = capacities_[next] = grown;
            }
        }
    }

private:
    ByteSink& sink_;
    std::unique_ptr<char[]> buffers_[2];
    std::size_t capacities_[2] = {0, 0};
    char* buffer_ = nullptr; // the one being filled
    std::size_t capacity_;   // the one being filled's
    std::size_t largest_;    // what the buffers grow to
    std::size_t used_ = 0;
    std::size_t written_ = 0; // handed to the sink so far
};

} // namespace dotmosaic::pagebytes
