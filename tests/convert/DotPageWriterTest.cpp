#include "DotPageWriter.h"
#include "PageFile.h"

#include "../support/PageBytes.h"

#include <gtest/gtest.h>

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

// The page built the slow, literal way: a "#%06x" string per pixel, compared
// as strings with the one before. The fast writer must match it byte for byte.
std::string referencePage(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    std::string page = kHeader;
    std::string previous;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = pixels[static_cast<std::size_t>(y) * width + x];
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%06x",
                          static_cast<unsigned>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));
            if (colour == previous)
                page += ".";
            else if (x == 0 && y == 0)
                page += std::string("<font color=") + colour + ">.";
            else
                page += std::string("</font><font color=") + colour + ">.";
            previous = colour;
        }
        page += "<br>\r\n";
    }
    return page;
}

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
        // Red, red, blue over blue, white, white: 250 bytes; the second row
        // starts with the first row's last colour, so with a bare ".".
        PageCase{"worked_example",
                 3,
                 2,
                 {kRed, kRed, kBlue, kBlue, kWhite, kWhite},
                 kHeader + "<font color=#ff0000>..</font><font color=#0000ff>.<br>\r\n"
                           ".</font><font color=#ffffff>..<br>\r\n"},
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
    [](const testing::TestParamInfo<PageCase>& info) { return info.param.name; });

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
            EXPECT_EQ(pageOf(width, height, pixels), referencePage(width, height, pixels));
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
    EXPECT_EQ(sink.bytes, referencePage(100, 5, pixels));
}

} // namespace
