/*
 * Turns a bitmap row's stored bytes into 0x00BBGGRR pixels. The constructor picks one Kind from
 * the layout's bits per pixel and encoding, and builds its lookup tables once: scaled values for
 * each bit-field channel, and the colour of every 16-bit word. decode then handles a row by that
 * Kind. For 24- and 32-bit rows on x86, an SSSE3 loop handles most pixels when the processor has
 * it, and a plain loop finishes the rest.
 */
#include "BmpRowDecoder.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DOTMOSAIC_X86 1
#endif

namespace dotmosaic {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the fast paths read pixels as little-endian words");

std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A 32-bit pixel stored as blue, green, red, unused, as 0x00BBGGRR.
std::uint32_t fromBgrx(std::uint32_t v)
{
    // Loading blue, green, red, unused as a little-endian word gives 0xXXRRGGBB; red and blue swap
    // places and the unused byte is dropped. Bytes 0x10, 0x20, 0x30, 0x40 load as 0x40302010 and
    // give 0x00102030.
    return (v & 0xFF00) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
}

// Pixels of 1, 2 or 4 bits, the first at position `phase` of the first byte
// (the leftmost pixel in the high bits).
template <unsigned Bits>
void decodeIndexed(const std::uint8_t* bytes, unsigned phase, int count, const std::uint32_t* palette,
                   std::uint32_t* out)
{
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    int k = 0;
    // A piece that starts mid-byte takes the rest of that byte first. With 4 bits and phase 1, the
    // pixel is the low nibble, shifted by 8 - 4 * 2 = 0.
    if (phase != 0) {
        const unsigned b = *bytes++;
        for (unsigned j = phase; j < perByte && k < count; ++j)
            out[k++] = palette[(b >> (8 - Bits * (j + 1))) & mask];
    }
    // Whole bytes follow. The trailing partial byte is read just once, so no byte past the last
    // pixel's byte is touched.
    for (; k + static_cast<int>(perByte) <= count; k += perByte) {
        const unsigned b = *bytes++;
        for (unsigned j = 0; j < perByte; ++j)
            out[k + j] = palette[(b >> (8 - Bits * (j + 1))) & mask];
    }
    if (k < count) {
        const unsigned b = *bytes;
        for (unsigned j = 0; k < count; ++j)
            out[k++] = palette[(b >> (8 - Bits * (j + 1))) & mask];
    }
}

// 24-bit pixels (blue, green, red). Returns how many it did; the rest are
// left to the caller. A 16-byte load covers 5 1/3 pixels, so it stops while
// 6 pixels remain: the last of a file's rows may end right after its pixels.
int decodeBgr24Wide(const std::uint8_t* bytes, int count, std::uint32_t* out);
// 32-bit pixels (blue, green, red, unused), likewise.
int decodeBgr32Wide(const std::uint8_t* bytes, int count, std::uint32_t* out);

#if DOTMOSAIC_X86
__attribute__((target("ssse3"))) int decodeBgr24Ssse3(const std::uint8_t* bytes, int count,
                                                      std::uint32_t* out)
{
    // Each output lane takes red, green and blue from one 3-byte pixel, giving red in the low
    // byte. The index -128 zeroes the top byte.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
    int k = 0;
    // Each pass stores 8 pixels, but the second load reads input bytes up to 3k + 27, the first
    // byte of pixel k + 9. Requiring 10 pixels left keeps every load within the row's pixels.
    for (; k + 10 <= count; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k * 3));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k * 3 + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), _mm_shuffle_epi8(b, order));
    }
    return k;
}

__attribute__((target("ssse3"))) int decodeBgr32Ssse3(const std::uint8_t* bytes, int count,
                                                      std::uint32_t* out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    int k = 0;
    // Here the two loads cover exactly pixels k to k + 7, so 8 remaining pixels are enough.
    for (; k + 8 <= count; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k * 4 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), _mm_shuffle_epi8(b, order));
    }
    return k;
}

// This is evaluated once, at static initialisation, so decode only tests a flag.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

int decodeBgr24Wide(const std::uint8_t* bytes, int count, std::uint32_t* out)
{
    return kHasSsse3 ? decodeBgr24Ssse3(bytes, count, out) : 0;
}
int decodeBgr32Wide(const std::uint8_t* bytes, int count, std::uint32_t* out)
{
    return kHasSsse3 ? decodeBgr32Ssse3(bytes, count, out) : 0;
}
#else
int decodeBgr24Wide(const std::uint8_t*, int, std::uint32_t*)
{
    return 0;
}
int decodeBgr32Wide(const std::uint8_t*, int, std::uint32_t*)
{
    return 0;
}
#endif

} // namespace

BmpRowDecoder::BmpRowDecoder(const BmpLayout& layout) : palette_(layout.palette)
{
    using Encoding = BmpLayout::Encoding;
    if (layout.compressed()) {
        kind_ = Kind::Indexed8; // RleRows hands out one index a byte
        bits_ = 8;
        return;
    }
    bits_ = static_cast<unsigned>(layout.bitsPerPixel);
    switch (layout.bitsPerPixel) {
    case 1:
        kind_ = Kind::Indexed1;
        return;
    case 2:
        kind_ = Kind::Indexed2;
        return;
    case 4:
        kind_ = Kind::Indexed4;
        return;
    case 8:
        kind_ = Kind::Indexed8;
        return;
    case 24:
        kind_ = Kind::Bgr24;
        return;
    default:
        break;
    }
    for (int i = 0; i < 3; ++i) {
        Channel& c = channels_[i];
        c.mask = layout.masks[i];
        // The shift is the mask's lowest set bit and max is the field's largest value. For mask
        // 0x7C00, shift is 10 and max is 31, so v = 16 scales to (4080 + 15) / 31 = 132. A zero
        // mask gives max 0, and that channel reads as 0.
        c.shift = c.mask == 0 ? 0 : std::countr_zero(c.mask);
        c.max = c.mask >> c.shift;
        // Fields wider than 12 bits get no table and are scaled per pixel in Channel::scale.
        if (c.max > 0 && c.max < 4096) {
            c.table.resize(c.max + 1);
            for (std::uint32_t v = 0; v <= c.max; ++v)
                c.table[v] = static_cast<std::uint8_t>((v * 255 + c.max / 2) / c.max);
        }
    }
    if (layout.bitsPerPixel == 16) {
        kind_ = Kind::Words16;
        // Every 16-bit word is converted in advance, so decoding a pixel is a single lookup.
        words16_.resize(65536);
        for (std::uint32_t v = 0; v < 65536; ++v)
            words16_[v] = fromFields(v);
        return;
    }
    // The standard masks match the stored blue, green, red order, so such files use the fast Bgr32
    // path. Any other masks go through fromFields.
    const bool plain = layout.encoding == Encoding::Rgb ||
                       layout.masks == std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF};
    kind_ = plain ? Kind::Bgr32 : Kind::Fields32;
}

void BmpRowDecoder::decode(const std::uint8_t* bytes, int x0, int count, std::uint32_t* out) const
{
    switch (kind_) {
    case Kind::Indexed1:
        // bytes already start at the byte holding x0, so only x0's position within that byte
        // matters.
        decodeIndexed<1>(bytes, static_cast<unsigned>(x0) % 8, count, palette_.data(), out);
        break;
    case Kind::Indexed2:
        decodeIndexed<2>(bytes, static_cast<unsigned>(x0) % 4, count, palette_.data(), out);
        break;
    case Kind::Indexed4:
        decodeIndexed<4>(bytes, static_cast<unsigned>(x0) % 2, count, palette_.data(), out);
        break;
    case Kind::Indexed8:
        for (int k = 0; k < count; ++k)
            out[k] = palette_[bytes[k]];
        break;
    case Kind::Words16:
        for (int k = 0; k < count; ++k)
            out[k] =
                words16_[static_cast<unsigned>(bytes[2 * k]) | static_cast<unsigned>(bytes[2 * k + 1]) << 8];
        break;
    case Kind::Bgr24: {
        // In the word loop below, blue, green, red and the next blue load as 0xNNRRGGBB.
        // Byte-swapping gives 0xBBGGRRNN, and shifting right by 8 leaves 0x00BBGGRR.
        int k = decodeBgr24Wide(bytes, count, out);
        // Four bytes at a time (blue, green, red and the next pixel's blue),
        // with the last pixel read bytewise: a row at the end of the file may
        // stop right after it.
        for (; k + 1 < count; ++k)
            out[k] = __builtin_bswap32(load32(bytes + 3 * k)) >> 8;
        if (k < count) {
            const std::uint8_t* q = bytes + 3 * k;
            out[k] = static_cast<std::uint32_t>(q[2]) | static_cast<std::uint32_t>(q[1]) << 8 |
                     static_cast<std::uint32_t>(q[0]) << 16;
        }
        break;
    }
    case Kind::Bgr32: {
        int k = decodeBgr32Wide(bytes, count, out);
        for (; k < count; ++k)
            out[k] = fromBgrx(load32(bytes + 4 * k));
        break;
    }
    case Kind::Fields32:
        for (int k = 0; k < count; ++k)
            out[k] = fromFields(load32(bytes + 4 * k));
        break;
    }
}

} // namespace dotmosaic
