// The whole pipeline on arbitrary bytes: BMP reader, then the page writer into
// memory. The page must equal the one built the slow, literal way from the
// same pixels: a "#rrggbb" string per pixel, compared as strings with the one
// before.

#include "BmpReader.h"
#include "DotPageWriter.h"
#include "PageFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The reader's own limits allow pictures far bigger than a fuzzing run can
// write in memory; larger ones are checked by the reader fuzzer alone.
constexpr std::uint64_t kMaxFuzzPixels = 1 << 20;

std::string literalPage(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    std::string page(dotmosaic::DotPageWriter::kHeader);
    std::string previous;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = pixels[static_cast<std::size_t>(y) * width + x];
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
            if (colour == previous)
                page += ".";
            else if (previous.empty())
                page += std::string("<font color=") + colour + ">.";
            else
                page += std::string("</font><font color=") + colour + ">.";
            previous = colour;
        }
        page += "<br>\r\n";
    }
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        dotmosaic::BmpReader reader(dotmosaic::InputFile({data, data + size}, "fuzz.bmp"));
        const int width = reader.width();
        const int height = reader.height();
        if (static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1)) >
            kMaxFuzzPixels)
            return 0;
        std::vector<std::uint32_t> pixels;
        dotmosaic::PageSource source;
        source.width = width;
        source.height = height;
        source.fetchRow = [&](int y, int x0, int count, std::uint32_t* scratch) {
            reader.readRow(y, x0, count, scratch);
            pixels.insert(pixels.end(), scratch, scratch + count);
            return static_cast<const std::uint32_t*>(scratch);
        };
        dotmosaic::StringSink sink;
        dotmosaic::writePage(sink, source);
        if (sink.bytes != literalPage(width, height, pixels))
            __builtin_trap();
    } catch (const dotmosaic::PictureError&) {
    }
    return 0;
}
