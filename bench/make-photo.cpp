// Writes the photo-like benchmark pictures, the same bytes on every run:
//   make-photo WIDTH HEIGHT OUT.jpg|OUT.png
// Smooth colour fields at a few scales (as skies, walls and faces are) with
// fine noise on top (as sensors give), encoded as a phone would: JPEG quality
// 90 with 4:2:0 chroma, or an 8-bit RGB PNG at libspng's default compression.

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
std::vector<std::uint8_t> photo(int width, int height)
{
    std::mt19937 random(20240601);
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-photo WIDTH HEIGHT OUT.jpg|OUT.png\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const std::string out = argv[3];
    const std::vector<std::uint8_t> rgb = photo(width, height);
    const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    if (!(png ? writePng : writeJpeg)(argv[3], width, height, rgb)) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
