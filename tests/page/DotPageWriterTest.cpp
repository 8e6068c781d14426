#include "DotPageWriter.h"

#include "PageBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using dotmosaic::DotPageWriter;
using dotmosaic::PageSource;
using dotmosaic::StringSink;

namespace {

constexpr std::uint32_t kRed = 0x0000FF; // 0x00BBGGRR
constexpr std::uint32_t kBlue = 0xFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFF;

const std::string& kHeader = testfiles::kPageHeader;

std::string pageOf(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    PageSource source;
    source.width = width;
    source.height = height;
    source.fetchRow = [&](int y, int x0, int, std::uint32_t*) {
        return pixels.data() + static_cast<std::size_t>(y) * width + x0;
    };
    StringSink sink;
    dotmosaic::writePage(sink, source);
    return sink.bytes;
}

struct PageCase {
    const char* name;
    int width;
    int height;
    std::vector<std::uint32_t> pixels; // 0x00BBGGRR, top row first
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const PageCase& row)
{
    return out << row.name;
}

class DotPageBytes : public testing::TestWithParam<PageCase> {};

TEST_P(DotPageBytes, AreExactly)
{
    const PageCase& c = GetParam();
    EXPECT_EQ(pageOf(c.width, c.height, c.pixels), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DotPageBytes,
    testing::Values(
        // 0 high: the header alone, 158 bytes and no line end.
        PageCase{"zero_high", 5, 0, {}, kHeader},
        PageCase{"worked_example", 3, 2, testfiles::kExamplePixels, testfiles::kExamplePage},
        PageCase{"one_black_pixel", 1, 1, {0x000000}, kHeader + "<font color=#000000>.<br>\r\n"},
        PageCase{"zero_wide", 0, 3, {}, kHeader + "<br>\r\n<br>\r\n<br>\r\n"},
        // One colour everywhere: one font element, then only dots and row ends.
        PageCase{"one_colour", 4, 3, std::vector<std::uint32_t>(12, 0x123456),
                 kHeader + "<font color=#563412>....<br>\r\n....<br>\r\n....<br>\r\n"},
        // Blue only, then green only, then red only: each a new run.
        PageCase{"one_channel_apart",
                 4,
                 1,
                 {0x000000, 0x010000, 0x010100, 0x010101},
                 kHeader + "<font color=#000000>.</font><font color=#000001>.</font><font color=#000101>."
                           "</font><font color=#010101>.<br>\r\n"},
        // Lowercase hex, red first; the top byte is ignored.
        PageCase{"lowercase_and_top_byte",
                 2,
                 1,
                 {0x00ABCDEF, 0xFFFFFFFF},
                 kHeader + "<font color=#efcdab>.</font><font color=#ffffff>.<br>\r\n"},
        // The out-of-picture value 0xFFFFFFFF is white and merges with white.
        PageCase{"outside_merges_with_white",
                 2,
                 1,
                 {0xFFFFFFFF, 0x00FFFFFF},
                 kHeader + "<font color=#ffffff>..<br>\r\n"}),
    [](const testing::TestParamInfo<PageCase>& row) { return row.param.name; });

TEST(DotPage, PerPixelCallsMatchWholeRows)
{
    const std::vector<std::uint32_t> pixels = {kRed, kRed, kBlue, kBlue, kWhite, kWhite};
    StringSink sink;
    DotPageWriter writer(sink);
    writer.beginPage();
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            writer.putPixel(pixels[y * 3 + x]);
        writer.endRow();
    }
    writer.flush();
    EXPECT_EQ(sink.bytes, pageOf(3, 2, pixels));
}

TEST(DotPage, MatchesTheLiteralFormOnRandomPictures)
{
    // Few colours give long runs and many changes; widths and sizes cross the
    // writer's chunk and buffer boundaries.
    std::mt19937 random(20261216);
    for (const int width : {1, 2, 7, 300, 20000}) {
        for (const int colours : {1, 2, 3, 1 << 24}) {
            const int height = width > 1000 ? 3 : 9;
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
            std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(colours - 1));
            for (auto& p : pixels)
                p = (pick(random) * 0x9E3779B1u) & 0x00FFFFFF;
            SCOPED_TRACE(testing::Message() << width << " wide, " << colours << " colours");
            EXPECT_EQ(pageOf(width, height, pixels), testfiles::literalPage(width, height, pixels));
        }
    }
}

TEST(DotPage, RunsEndExactlyWhereAPixelDiffers)
{
    // One colour whose top byte changes from pixel to pixel (the page ignores
    // it), broken by one other colour at every position of rows long enough
    // to cross the writer's many-pixels-a-step compares on either side.
    for (const int width : {1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 64, 65}) {
        for (int broken = -1; broken < width; ++broken) {
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * 2);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = 0x00406080u | static_cast<std::uint32_t>(i * 37 % 256) << 24;
            if (broken >= 0)
                pixels[static_cast<std::size_t>(broken)] = 0x00406081u;
            SCOPED_TRACE(testing::Message() << width << " wide, broken at " << broken);
            EXPECT_EQ(pageOf(width, 2, pixels), testfiles::literalPage(width, 2, pixels));
        }
    }
}

TEST(DotPage, SmallBufferGivesTheSameBytes)
{
    std::vector<std::uint32_t> pixels(500);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i / 3 * 77777);
    StringSink sink;
    DotPageWriter writer(sink, 1); // rounded up to the smallest buffer
    writer.beginPage();
    for (int y = 0; y < 5; ++y) {
        writer.putPixels(pixels.data() + y * 100, 100);
        writer.endRow();
    }
    writer.flush();
    EXPECT_EQ(sink.bytes, testfiles::literalPage(100, 5, pixels));
}

// The sizes of the blocks a sink is handed, and their bytes.
class BlockSink final : public dotmosaic::ByteSink {
public:
    void write(const char* data, std::size_t size) override
    {
        bytes.append(data, size);
        blocks.push_back(size);
    }
    std::string bytes;
    std::vector<std::size_t> blocks;
};

// A small page is written in blocks of 16 KiB (two small buffers, reused);
// past its first 2 MiB a page goes on in blocks of the full 1 MiB. The bytes
// are the same either way.
TEST(DotPage, SmallBlocksFirstThenLargeOnesWithTheSameBytes)
{
    constexpr int width = 400;
    constexpr int height = 600; // about 24 bytes a dot: 5.8 MB
    std::mt19937 random(26);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels)
        p = random() & 0x00FFFFFF;
    BlockSink sink;
    PageSource source;
    source.width = width;
    source.height = height;
    source.fetchRow = [&](int y, int x0, int, std::uint32_t*) {
        return pixels.data() + static_cast<std::size_t>(y) * width + x0;
    };
    dotmosaic::writePage(sink, source);
    EXPECT_EQ(sink.bytes, testfiles::literalPage(width, height, pixels));
    ASSERT_GT(sink.bytes.size(), std::size_t{4} << 20);
    std::size_t written = 0;
    std::size_t largest = 0;
    for (const std::size_t block : sink.blocks) {
        if (written < (std::size_t{2} << 20)) {
            EXPECT_LE(block, std::size_t{16} << 10) << "at " << written;
        }
        largest = std::max(largest, block);
        written += block;
    }
    EXPECT_GT(largest, std::size_t{16} << 10);
    EXPECT_LE(largest, std::size_t{1} << 20);
}

} // namespace
