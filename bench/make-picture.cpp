// Writes the benchmark pictures, the same bytes on every run:
//   make-picture KIND WIDTH HEIGHT OUT.bmp
// KIND "noise": every pixel a colour of its own (each differs from the one
// before, the writer's worst case); "flat": large areas of one colour.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void put16(std::vector<unsigned char>& s, unsigned v)
{
    s.push_back(v & 0xFF);
    s.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make-picture noise|flat WIDTH HEIGHT OUT.bmp\n");
        return 2;
    }
    const bool noise = std::strcmp(argv[1], "noise") == 0;
    const std::uint32_t width = std::strtoul(argv[2], nullptr, 10);
    const std::uint32_t height = std::strtoul(argv[3], nullptr, 10);
    const std::uint32_t stride = (width * 3 + 3) & ~3u;
    std::vector<unsigned char> header;
    header.push_back('B');
    header.push_back('M');
    put32(header, 54 + stride * height);
    put32(header, 0);
    put32(header, 54);
    put32(header, 40);
    put32(header, width);
    put32(header, height);
    put16(header, 1);
    put16(header, 24);
    put32(header, 0);
    put32(header, stride * height);
    put32(header, 2835);
    put32(header, 2835);
    put32(header, 0);
    put32(header, 0);
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<unsigned char> row(stride, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t c;
            if (noise) {
                // Odd multiplier: a bijection on 24 bits, so no two pixels of a
                // picture under 16.7 megapixels share a colour.
                c = static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) * width + x) * 2654435761u) & 0xFFFFFF;
            } else {
                // Bands and blocks of a few colours.
                static const std::uint32_t palette[] = {0x1E90FF, 0xFFFFFF, 0x228B22, 0x8B4513, 0xFFD700, 0x000000};
                c = palette[(x / 400 + y / 300) % 6];
            }
            row[x * 3] = c & 0xFF;
            row[x * 3 + 1] = (c >> 8) & 0xFF;
            row[x * 3 + 2] = (c >> 16) & 0xFF;
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
