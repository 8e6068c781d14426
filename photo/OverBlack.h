#pragma once

#include <cstdint>

namespace dotmosaic {

// Colours with alpha composited over black, the page's own background, as
// 0x00BBGGRR: each channel becomes the nearest whole value to c * a / max.

// Rounds x / 255 to the nearest integer for 0 <= x <= 255 * 255.
inline std::uint32_t divide255(std::uint32_t x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// 8-bit channels and alpha.
inline std::uint32_t overBlack8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    if (a == 255)
        return r | g << 8 | b << 16;
    return divide255(r * a) | divide255(g * a) << 8 | divide255(b * a) << 16;
}

// 16-bit channels and alpha, rounded once to 8 bits: the nearest whole value to
// c * a * 255 / 65535^2 (never halfway, as 65535 * 257 is odd).
inline std::uint32_t overBlack16(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    if (a == 65535)
        return (r + 128) / 257 | ((g + 128) / 257) << 8 | ((b + 128) / 257) << 16;
    constexpr std::uint64_t kScale = 65535ull * 257ull;
    const auto channel = [a](std::uint32_t c) {
        return static_cast<std::uint32_t>((std::uint64_t{c} * a + kScale / 2) / kScale);
    };
    return channel(r) | channel(g) << 8 | channel(b) << 16;
}

// Channels and alpha of 0..max (a depth of 9 to 16 bits), rounded once to 8
// bits: the nearest whole value to c * a * 255 / max^2; without alpha to lay
// over black (a == max), the nearest to c * 255 / max.
inline std::uint32_t overBlackDeep(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a,
                                   std::uint32_t max)
{
    if (a == max) {
        const auto to8 = [max](std::uint32_t c) { return (c * 255 + max / 2) / max; };
        return to8(r) | to8(g) << 8 | to8(b) << 16;
    }
    const std::uint64_t scale = std::uint64_t{max} * max;
    const auto channel = [a, scale](std::uint32_t c) {
        return static_cast<std::uint32_t>((std::uint64_t{c} * a * 255 + scale / 2) / scale);
    };
    return channel(r) | channel(g) << 8 | channel(b) << 16;
}

} // namespace dotmosaic
