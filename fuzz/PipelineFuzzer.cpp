// The whole pipeline on arbitrary bytes: BMP reader, then the page writer into
// memory. A page must hold exactly width x height dots and height row ends.

#include "BmpImage.h"
#include "DotPageWriter.h"
#include "PageFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The reader's own limits allow pictures far bigger than a fuzzing run can
// write in memory; larger ones are checked by the reader fuzzer alone.
constexpr std::uint64_t kMaxFuzzPixels = 1 << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const dotmosaic::BmpImage image({data, size});
        if (static_cast<std::uint64_t>(std::max(image.width(), 1)) * static_cast<std::uint64_t>(image.height()) >
            kMaxFuzzPixels)
            return 0;
        dotmosaic::PageSource source;
        source.width = image.width();
        source.height = image.height();
        source.fetchRow = [&image](int y, int x0, int count, std::uint32_t* scratch) {
            image.readRow(y, x0, count, scratch);
            return static_cast<const std::uint32_t*>(scratch);
        };
        dotmosaic::StringSink sink;
        dotmosaic::writePage(sink, source);

        const std::string_view page = sink.bytes;
        const std::string_view header = dotmosaic::DotPageWriter::kHeader;
        if (page.substr(0, header.size()) != header)
            __builtin_trap();
        std::uint64_t dots = 0;
        std::uint64_t rowEnds = 0;
        for (std::size_t i = header.size(); i < page.size(); ++i) {
            if (page[i] == '.')
                ++dots;
            else if (page.compare(i, 6, "<br>\r\n") == 0)
                ++rowEnds;
        }
        if (dots != static_cast<std::uint64_t>(source.width) * static_cast<std::uint64_t>(source.height) ||
            rowEnds != static_cast<std::uint64_t>(source.height))
            __builtin_trap();
    } catch (const dotmosaic::PictureError&) {
    }
    return 0;
}
