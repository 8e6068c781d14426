// Writes the photo-like benchmark pictures, the same bytes on every run:
//   make-photo WIDTH HEIGHT OUT.jpg|OUT.png [SEED]
//   make-photo --sharp WIDTH HEIGHT OUT.jpg|OUT.png
// Smooth colour fields at a few scales (as skies, walls and faces are) with
// fine noise on top (as sensors give), encoded as a phone would: JPEG quality
// 90 with 4:2:0 chroma, or an 8-bit RGB PNG at libspng's default compression.
// SEED picks another picture of the same kind (the batch benchmark's photos
// differ from one another); without it, the single photo benchmark's picture.
// --sharp writes the hardest case for shrinking at a coarse decode instead:
// black on white, a 1-pixel and an 8-pixel checkerboard and text-like strokes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <spng.h>

namespace {

// RGB bytes, top row first.
constexpr std::uint32_t kPhotoSeed = 20240601;

std::vector<std::uint8_t> photo(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    // Colour fields: random colours on coarse grids, interpolated.
    struct Grid {
        int step;
        int columns;
        std::vector<float> values; // RGB per grid point
    };
    std::vector<Grid> grids;
    for (const int step : {512, 128, 32}) {
        Grid grid{step, width / step + 2, {}};
        const int rows = height / step + 2;
        for (int i = 0; i < grid.columns * rows * 3; ++i)
            grid.values.push_back(static_cast<float>(random() % 256) * (step == 512   ? 0.6f
                                                                        : step == 128 ? 0.3f
                                                                                      : 0.1f));
        grids.push_back(std::move(grid));
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float c[3] = {0, 0, 0};
            for (const Grid& grid : grids) {
                const int gx = x / grid.step;
                const int gy = y / grid.step;
                const float fx = static_cast<float>(x % grid.step) / grid.step;
                const float fy = static_cast<float>(y % grid.step) / grid.step;
                for (int k = 0; k < 3; ++k) {
                    const auto v = [&](int i, int j) { return grid.values[(j * grid.columns + i) * 3 + k]; };
                    const float top = v(gx, gy) * (1 - fx) + v(gx + 1, gy) * fx;
                    const float bottom = v(gx, gy + 1) * (1 - fx) + v(gx + 1, gy + 1) * fx;
                    c[k] += top * (1 - fy) + bottom * fy;
                }
            }
            const int noise = static_cast<int>(random() % 17) - 8;
            for (int k = 0; k < 3; ++k)
                rgb[at++] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(c[k]) + noise, 0, 255));
        }
    return rgb;
}

// Black on white: the top left quarter a 1-pixel checkerboard, the bottom left
// an 8-pixel one, the right half lines of "text": glyph cells of a few
// horizontal, vertical and slanted strokes 2 to 4 pixels thick.
std::vector<std::uint8_t> sharp(int width, int height)
{
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height, 255);
    const auto set = [&](int x, int y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            grey[static_cast<std::size_t>(y) * width + x] = 0;
    };
    const int half = width / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < half; ++x) {
            const int cell = y < height / 2 ? 1 : 8;
            if ((x / cell + y / cell) % 2 == 1)
                set(x, y);
        }
    std::mt19937 random(7);
    constexpr int kCellWidth = 24;
    constexpr int kLineHeight = 40;
    constexpr int kGlyphHeight = 28;
    for (int top = 6; top + kGlyphHeight <= height; top += kLineHeight)
        for (int left = half + 8; left + kCellWidth <= width; left += kCellWidth) {
            if (random() % 7 == 0)
                continue; // a space between words
            const int strokes = 2 + static_cast<int>(random() % 3);
            for (int s = 0; s < strokes; ++s) {
                const int thick = 2 + static_cast<int>(random() % 3);
                const int x0 = left + static_cast<int>(random() % (kCellWidth - 8));
                const int y0 = top + static_cast<int>(random() % (kGlyphHeight - 8));
                switch (random() % 3) {
                case 0: // horizontal
                    for (int y = y0; y < y0 + thick; ++y)
                        for (int x = x0; x < left + kCellWidth - 4; ++x)
                            set(x, y);
                    break;
                case 1: // vertical
                    for (int y = top; y < top + kGlyphHeight; ++y)
                        for (int x = x0; x < x0 + thick; ++x)
                            set(x, y);
                    break;
                default: // slanted, one pixel across per two down
                    for (int y = top; y < top + kGlyphHeight; ++y)
                        for (int x = x0 + (y - top) / 2; x < x0 + (y - top) / 2 + thick; ++x)
                            set(x, y);
                    break;
                }
            }
        }
    std::vector<std::uint8_t> rgb(grey.size() * 3);
    for (std::size_t i = 0; i < grey.size(); ++i)
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey[i];
    return rgb;
}

bool writeJpeg(const char* path, int width, int height, const std::vector<std::uint8_t>& rgb)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

bool writePng(const char* path, int width, int height, const std::vector<std::uint8_t>& rgb)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, out);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(width);
    ihdr.height = static_cast<std::uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    const int error = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    if (error != 0)
        std::fprintf(stderr, "make-photo: %s\n", spng_strerror(error));
    return std::fclose(out) == 0 && error == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool sharpPicture = argc > 1 && std::strcmp(argv[1], "--sharp") == 0;
    char** const args = argv + (sharpPicture ? 1 : 0);
    const int count = argc - (sharpPicture ? 1 : 0);
    if (count != 4 && !(count == 5 && !sharpPicture)) {
        std::fprintf(stderr, "usage: make-photo WIDTH HEIGHT OUT.jpg|OUT.png [SEED]\n"
                             "       make-photo --sharp WIDTH HEIGHT OUT.jpg|OUT.png\n");
        return 2;
    }
    const int width = std::atoi(args[1]);
    const int height = std::atoi(args[2]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "make-photo: the width and height must be positive\n");
        return 2;
    }
    const std::string out = args[3];
    const auto seed =
        count == 5 ? static_cast<std::uint32_t>(std::strtoul(args[4], nullptr, 10)) : kPhotoSeed;
    const std::vector<std::uint8_t> rgb = sharpPicture ? sharp(width, height) : photo(width, height, seed);
    const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    if (!(png ? writePng : writeJpeg)(args[3], width, height, rgb)) {
        std::perror(args[3]);
        return 1;
    }
    return 0;
}
