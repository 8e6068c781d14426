#pragma once
// JPEG files encoded by libjpeg for the tests, from known pixels, and
// libjpeg's own decode of them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace testfiles {

struct JpegEncoding {
    bool progressive = false;
    bool grey = false;
    bool fullChroma = false; // 4:4:4 instead of libjpeg's 4:2:0
    bool cmyk = false;       // the pixel's R G B as C M Y, and K 0x80
    bool ycck = false;       // CMYK stored as YCCK
    bool adobeMarker = true; // CMYK with libjpeg's APP14 marker
    int restartRows = 0;
    std::string app1 = {}; // written as an APP1 segment when not empty
};

// `pixels` (0x00BBGGRR, top row first) encoded at quality 90 as `how` says.
inline std::string encodeJpeg(int width, int height, const std::vector<std::uint32_t>& pixels,
                              const JpegEncoding& how)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = how.grey ? 1 : how.cmyk ? 4 : 3;
    info.in_color_space = how.grey ? JCS_GRAYSCALE : how.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (how.cmyk && how.ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    if (how.cmyk && !how.adobeMarker)
        info.write_Adobe_marker = FALSE;
    if (how.fullChroma)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (how.progressive)
        jpeg_simple_progression(&info);
    info.restart_in_rows = how.restartRows;
    jpeg_start_compress(&info, TRUE);
    if (!how.app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(how.app1.data()),
                          static_cast<unsigned>(how.app1.size()));
    std::vector<unsigned char> row;
    for (int y = 0; y < height; ++y) {
        row.clear();
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = pixels[static_cast<std::size_t>(y) * width + x];
            if (how.grey) {
                row.push_back(c & 0xFF);
                continue;
            }
            row.push_back(c & 0xFF);
            row.push_back((c >> 8) & 0xFF);
            row.push_back((c >> 16) & 0xFF);
            if (how.cmyk)
                row.push_back(0x80);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// libjpeg's own decode to RGB, top row first, as 0x00BBGGRR, at 1/scale of
// the size.
inline std::vector<std::uint32_t> decodeJpeg(const std::string& bytes, unsigned scale = 1)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = scale;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(info.output_width * 3);
    std::vector<std::uint32_t> pixels;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (std::size_t x = 0; x < info.output_width; ++x)
            pixels.push_back(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

} // namespace testfiles
