// Writes the benchmark pictures, the same bytes on every run:
//   make-picture KIND WIDTH HEIGHT OUT.bmp
// KIND "noise": every pixel a colour of its own (each differs from the one
// before, the writer's worst case); "flat": large areas of one colour;
// "palette": smooth waves of 256 colours, as a picture reduced to a palette
// (every colour shared by many runs); "bomb": a few hundred KB of RLE8 that
// declares WIDTH x HEIGHT (nine runs a row).

#include "BmpWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "noise") != 0 && std::strcmp(argv[1], "flat") != 0 &&
                      std::strcmp(argv[1], "palette") != 0 && std::strcmp(argv[1], "bomb") != 0)) {
        std::fprintf(stderr, "usage: make-picture noise|flat|palette|bomb WIDTH HEIGHT OUT.bmp\n");
        return 2;
    }
    const std::string kind = argv[1];
    const auto width = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
    const auto height = static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10));
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    if (kind == "bomb") {
        const std::string bytes = testfiles::rle8Bomb(width, height);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        return std::fclose(out) == 0 ? 0 : 1;
    }

    const testfiles::BmpFormat format(width, height);
    const std::string header =
        testfiles::bmpHeaders(format, testfiles::bmpStride(format) * static_cast<std::uint32_t>(height));
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(width));
    std::string row;
    // y counts stored rows, bottom row first.
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t c; // 0x00RRGGBB
            if (kind == "noise") {
                // Odd multiplier: a bijection on 24 bits, so no two pixels of a
                // picture under 16.7 megapixels share a colour.
                c = static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) * width + x) * 2654435761u) &
                    0xFFFFFF;
            } else if (kind == "palette") {
                // An index from two crossing waves, each index one colour.
                const double wave = 128 + 64 * std::sin(x / 37.0) + 63 * std::sin((x + y) / 53.0);
                const auto index = static_cast<std::uint32_t>(wave) & 0xFF;
                c = (index * 2654435761u) & 0xFFFFFF;
            } else {
                // Bands and blocks of a few colours.
                static const std::uint32_t palette[] = {0x1E90FF, 0xFFFFFF, 0x228B22,
                                                        0x8B4513, 0xFFD700, 0x000000};
                c = palette[(x / 400 + y / 300) % 6];
            }
            colours[x] = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
        }
        row.clear();
        testfiles::appendBmpRow(row, format, colours.data());
        std::fwrite(row.data(), 1, row.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
