// The whole pipeline on arbitrary bytes: BMP reader, then the page writer into
// memory. The page must equal the one built the slow, literal way from the
// same pixels: a "#rrggbb" string per pixel, compared as strings with the one
// before.

#include "BmpReader.h"
#include "FuzzLimits.h"
#include "PicturePage.h"

#include "PageBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The reader's rows, each pixel kept as it goes by.
class RecordedRows final : public dotmosaic::RowSource {
public:
    explicit RecordedRows(dotmosaic::RowSource& rows) : rows_(rows) {}
    int width() const override { return rows_.width(); }
    int height() const override { return rows_.height(); }
    void readRow(int y, int x0, int count, std::uint32_t* out) override
    {
        rows_.readRow(y, x0, count, out);
        pixels.insert(pixels.end(), out, out + count);
    }
    std::vector<std::uint32_t> pixels;

private:
    dotmosaic::RowSource& rows_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        dotmosaic::BmpReader reader(dotmosaic::InputFile({data, data + size}, "fuzz.bmp"));
        const int width = reader.width();
        const int height = reader.height();
        if (fuzzing::tooLargeToFuzz(width, height))
            return 0; // checked by the reader's own target alone
        RecordedRows rows(reader);
        dotmosaic::StringSink sink;
        dotmosaic::writePicturePage(&rows, {width, height}, sink);
        if (sink.bytes != testfiles::literalPage(width, height, rows.pixels))
            __builtin_trap();
    } catch (const dotmosaic::PictureError&) {
    }
    return 0;
}
