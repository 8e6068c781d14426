// Compressed bitmaps read row by row: the codes' meaning, pictures taller
// than the row index, and a picture that declares 400 megapixels in a few
// hundred KB, converted within bounded memory.

#include "BmpReader.h"
#include "DotPageWriter.h"
#include "PictureFile.h"

#include "BitmapFiles.h"
#include "MemoryLimit.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using dotmosaic::Picture;
using dotmosaic::PictureError;
using testfiles::RleStream;
using testfiles::ScratchDir;

namespace {

// Colour-table entry i is 0x0i0i0i.
std::vector<std::uint32_t> greys(int count)
{
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < count; ++i)
        palette.push_back(static_cast<std::uint32_t>(i) * 0x010101u);
    return palette;
}

// Writes an RLE8 or RLE4 bitmap of `stream` with the grey colour table as
// `name` in `dir`, and returns its path.
std::string writeRleBitmap(const ScratchDir& dir, const char* name, int width, int height, int bits,
                           const std::string& stream)
{
    // greys(16) is used for both depths, so every hex digit 0 to f in the expected rows has a
    // colour-table entry.
    testfiles::BmpFormat format(width, height, bits, bits == 8 ? testfiles::kBmpRle8 : testfiles::kBmpRle4);
    format.palette = greys(16);
    const std::string path = (dir / name).string();
    testfiles::writeFile(path, testfiles::bmpFileWithData(format, stream));
    return path;
}

struct RleCase {
    const char* name;
    int bits; // 8 or 4
    int width;
    int height;
    std::string stream;
    std::vector<std::string> rows; // top row first, one hex digit (colour-table index) a pixel
};

std::ostream& operator<<(std::ostream& out, const RleCase& row)
{
    // Names each instantiated case after `name` in test listings and failure output, instead of
    // its bytes.
    return out << row.name;
}

class RleCodes : public testing::TestWithParam<RleCase> {};

// Each picture is read whole, in pieces left to right, and in pieces right to
// left: all give the expected indices.
TEST_P(RleCodes, ReadAsTheCodesSay)
{
    // Takes a copy of the parameter; `rows` lists the top row first, while the stream fills the
    // bottom row first.
    const RleCase c = GetParam();
    ScratchDir dir;
    const std::string path = writeRleBitmap(dir, "rle.bmp", c.width, c.height, c.bits, c.stream);

    // Turns the row's hex digit into a colour-table index and then its grey: for example 'a' gives
    // 10, then 0x0a0a0a.
    auto expected = [&](int x, int y) {
        return static_cast<std::uint32_t>(std::stoi(std::string(1, c.rows[y][x]), nullptr, 16)) * 0x010101u;
    };
    const Picture whole = testfiles::loadBitmap(path);
    ASSERT_EQ(whole.width(), c.width);
    ASSERT_EQ(whole.height(), c.height);
    // Two separate readers, one per traversal order, so that reading right to left never starts
    // from state left by reading left to right.
    const dotmosaic::PictureFile forwards(path, dotmosaic::kBitmaps);
    const dotmosaic::PictureFile backwards(path, dotmosaic::kBitmaps);
    for (int y = 0; y < c.height; ++y) {
        std::vector<std::uint32_t> row(c.width);
        std::vector<std::uint32_t> reversed(c.width);
        for (int x = 0; x < c.width; x += 2)
            forwards.readRow(y, x, std::min(2, c.width - x), row.data() + x);
        // Starts at the last even column: width 5 gives 4, a piece of one pixel, then 2 and 0;
        // width 4 gives 2, then 0.
        for (int x = (c.width - 1) / 2 * 2; x >= 0; x -= 2)
            backwards.readRow(y, x, std::min(2, c.width - x), reversed.data() + x);
        for (int x = 0; x < c.width; ++x) {
            EXPECT_EQ(whole.pixel(x, y), expected(x, y)) << "whole, pixel (" << x << ", " << y << ")";
            EXPECT_EQ(row[x], expected(x, y)) << "left to right, pixel (" << x << ", " << y << ")";
            EXPECT_EQ(reversed[x], expected(x, y)) << "right to left, pixel (" << x << ", " << y << ")";
        }
    }
}

// Each stream fills the stored rows bottom first. In runs_and_end_of_line the first coded row,
// 1122, is therefore rows[1], the bottom line.
INSTANTIATE_TEST_SUITE_P(
    Streams, RleCodes,
    testing::Values(
        RleCase{"runs_and_end_of_line",
                8,
                4,
                2,
                RleStream().run(2, 1).run(2, 2).endOfLine().run(4, 3).endOfBitmap().bytes(),
                {"3333", "1122"}},
        RleCase{"delta_skips_rows_and_columns",
                8,
                4,
                3,
                RleStream().run(1, 1).delta(1, 1).run(2, 2).endOfBitmap().bytes(),
                {"0000", "0022", "1000"}},
        RleCase{"delta_within_a_row",
                8,
                5,
                1,
                RleStream().run(1, 1).delta(2, 0).run(2, 3).endOfBitmap().bytes(),
                {"10033"}},
        RleCase{"odd_literal_is_padded",
                8,
                5,
                1,
                RleStream().literal({1, 2, 3}).run(2, 4).endOfBitmap().bytes(),
                {"12344"}},
        RleCase{"run_stops_at_the_row_end",
                8,
                3,
                2,
                RleStream().run(5, 1).run(1, 2).endOfLine().run(1, 2).endOfBitmap().bytes(),
                {"200", "111"}},
        RleCase{"literal_past_the_row_end_does_not_wrap",
                8,
                3,
                2,
                RleStream().literal({1, 2, 3, 4, 5}).run(2, 6).endOfBitmap().bytes(),
                {"000", "123"}},
        RleCase{"early_end_of_bitmap",
                8,
                2,
                3,
                RleStream().run(2, 1).endOfLine().endOfBitmap().run(2, 5).bytes(),
                {"00", "00", "11"}},
        RleCase{"rows_past_the_top_are_ignored",
                8,
                2,
                1,
                RleStream().run(2, 1).endOfLine().run(2, 2).bytes(),
                {"11"}},
        RleCase{"rle4_run_alternates", 4, 5, 1, RleStream().run(5, 0x12).endOfBitmap().bytes(), {"12121"}},
        RleCase{"rle4_literal",
                4,
                6,
                1,
                RleStream().literal({1, 2, 3, 4, 5}, true).run(1, 0xF0).endOfBitmap().bytes(),
                {"12345f"}},
        RleCase{"rle4_delta_and_run",
                4,
                4,
                2,
                RleStream().delta(1, 1).run(3, 0xAB).endOfBitmap().bytes(),
                {"0aba", "0000"}}),
    [](const testing::TestParamInfo<RleCase>& row) { return row.param.name; });

// A stream whose data runs out before its end-of-bitmap code, rows still to
// fill, is a cut file: the same message as a cut uncompressed bitmap, from
// the window's loader and the converter's reader alike.
TEST(RleRows, ACutStreamIsAStreamReadError)
{
    // Hand-built streams and RleStream output that stop before an end-of-bitmap code while rows
    // remain unfilled.
    const struct {
        const char* name;
        int bits;
        int width;
        int height;
        std::string stream;
    } cases[] = {
        {"data ends inside a literal", 8, 4, 1, std::string("\0\4\7\x08", 4)},
        {"data ends inside a delta", 8, 2, 2, std::string("\2\3\0\2\1", 5)},
        {"no data", 8, 2, 2, std::string()},
        {"rows without an end", 8, 3, 3, RleStream().run(3, 1).endOfLine().run(3, 2).endOfLine().bytes()},
        {"RLE4 cut after a run", 4, 4, 2, RleStream().run(4, 0x12).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = writeRleBitmap(dir, "rle.bmp", c.width, c.height, c.bits, c.stream);
        // Any PictureError must carry the cut-file wording. Returning normally is a failure, and
        // any other exception escapes and fails the test.
        try {
            testfiles::loadBitmap(path);
            ADD_FAILURE() << "loaded";
        } catch (const PictureError& error) {
            EXPECT_STREQ(error.what(), "Stream read error");
        }
    }
}

// More rows than the index has entries: rows are found from the entry below.
TEST(RleRows, TallPictureReadsEveryRow)
{
    constexpr int kHeight = 300000;
    RleStream stream;
    for (int r = 0; r < kHeight; ++r) {
        // One delta of 200 rows stands in for rows 1000 to 1199. Adding 199 here plus the loop's
        // ++r resumes at row 1200.
        if (r == 1000) {
            stream.delta(0, 200); // rows 1000 to 1199 are left at index 0
            r += 199;
            continue;
        }
        // Every other stored row is one pixel of index r % 7 + 1, then an end-of-line: row 8 gives
        // index 2.
        stream.run(1, static_cast<unsigned>(r % 7 + 1)).endOfLine();
    }
    ScratchDir dir;
    const std::string path = writeRleBitmap(dir, "tall.bmp", 1, kHeight, 8, stream.bytes());
    const dotmosaic::PictureFile file(path, dotmosaic::kBitmaps);
    ASSERT_EQ(file.height(), kHeight);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        // readRow counts y from the top; stored rows count from the bottom. For example, y = 0 is
        // stored row 299999.
        const int r = kHeight - 1 - y; // stored row, bottom first
        const std::uint32_t expected =
            r >= 1000 && r < 1200 ? 0u : static_cast<std::uint32_t>(r % 7 + 1) * 0x010101u;
        std::uint32_t pixel = 0;
        file.readRow(y, 0, 1, &pixel);
        // Counts every wrong row but reports only the first five, so a systematic error does not
        // flood the output.
        if (pixel != expected && ++wrong <= 5)
            ADD_FAILURE() << "stored row " << r << ": " << std::hex << pixel << " instead of " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// Counts the page's bytes instead of keeping them.
class CountingSink final : public dotmosaic::ByteSink {
public:
    void write(const char* data, std::size_t size) override
    {
        bytes += size;
        // One '.' per pixel is how a page draws its dots, so dots counts pixels drawn.
        dots += static_cast<std::uint64_t>(std::count(data, data + size, '.'));
    }
    std::uint64_t bytes = 0;
    std::uint64_t dots = 0;
};

TEST(RleBomb, ConvertsWithin32MiBAndTheFileSize)
{
    // The memory cap cannot be combined with AddressSanitizer, so the test is skipped rather than
    // run unbounded.
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    const std::string bomb = testfiles::rle8Bomb(20000, 20000);
    // A file this small declares 20000 x 20000 pixels, which is the point of the bomb.
    ASSERT_LT(bomb.size(), 500u * 1024);
    ScratchDir dir;
    const std::string path = (dir / "bomb.bmp").string();
    testfiles::writeFile(path, bomb);

    // The cap is 32 MiB plus the file's own size. Converting must fit within it, which rules out
    // holding the whole decoded picture.
    const int code = memorylimit::withinMemory((32u << 20) + bomb.size(), [&] {
        try {
            const dotmosaic::PictureFile picture(path, dotmosaic::kBitmaps);
            dotmosaic::PageSource source;
            source.width = picture.width();
            source.height = picture.height();
            // The page writer pulls each piece of a row on demand. The reader fills `scratch`,
            // which is handed back as the row, so no full-picture buffer exists.
            source.fetchRow = [&picture](int y, int x0, int count, std::uint32_t* scratch) {
                picture.readRow(y, x0, count, scratch);
                return static_cast<const std::uint32_t*>(scratch);
            };
            CountingSink sink;
            dotmosaic::writePage(sink, source);
            // Every pixel a dot; nine runs of 255 and the rest of each row.
            if (sink.dots != 400000000u || sink.bytes != 405520151u) {
                std::fprintf(stderr, "page of %llu bytes, %llu dots\n",
                             static_cast<unsigned long long>(sink.bytes),
                             static_cast<unsigned long long>(sink.dots));
                // Return codes distinguish a wrong page (2) from an exception (1) in the one value
                // withinMemory gives back.
                return 2;
            }
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    });
    EXPECT_EQ(code, 0);
}

TEST(RleBomb, WholeDecodeSaysHowMuchMemoryItNeeds)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    ScratchDir dir;
    const std::string path = (dir / "bomb.bmp").string();
    testfiles::writeFile(path, testfiles::rle8Bomb(20000, 20000));
    // A whole decode of the same bomb under 256 MiB must refuse up front with its memory estimate,
    // not fail midway.
    const int code = memorylimit::withinMemory(std::uint64_t{256} << 20, [&] {
        try {
            testfiles::loadBitmap(path);
            // Loading at all is a failure: the 256 MiB cap is far below what the message reports
            // as needed.
            return 1;
        } catch (const PictureError& error) {
            // The figure matches 20000 x 20000 pixels at four bytes each: 1,600,000,000 /
            // 1,048,576 ≈ 1525.9, rounded up to 1526.
            if (std::string(error.what()) == "Not enough memory (1526 MiB needed)")
                return 0;
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 3;
        }
    });
    EXPECT_EQ(code, 0);
}

} // namespace
