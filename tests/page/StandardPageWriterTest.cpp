#include "StandardPageWriter.h"

#include "PageBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using dotmosaic::PageForm;
using dotmosaic::PageSource;
using dotmosaic::StandardPageLimits;
using dotmosaic::StringSink;

namespace {

std::string head(int width, const std::string& rules = "")
{
    return testfiles::kStandardHeadStart + std::to_string(2 * width) + "px}" + rules +
           "</style></head><body>\n";
}

PageSource sourceOf(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    PageSource source;
    source.width = width;
    source.height = height;
    source.form = PageForm::Standard;
    source.fetchRow = [&pixels, width](int y, int x0, int, std::uint32_t*) {
        return pixels.data() + static_cast<std::size_t>(y) * width + x0;
    };
    return source;
}

std::string pageOf(int width, int height, const std::vector<std::uint32_t>& pixels,
                   const StandardPageLimits& limits = {})
{
    StringSink sink;
    dotmosaic::writeStandardPage(sink, sourceOf(width, height, pixels), {}, limits);
    return sink.bytes;
}

struct PageCase {
    const char* name;
    int width;
    int height;
    std::vector<std::uint32_t> pixels; // 0x00BBGGRR, top row first
    std::string expected;
    StandardPageLimits limits = {};
};

std::ostream& operator<<(std::ostream& out, const PageCase& row)
{
    return out << row.name;
}

class StandardPageBytes : public testing::TestWithParam<PageCase> {};

TEST_P(StandardPageBytes, AreExactly)
{
    const PageCase& c = GetParam();
    EXPECT_EQ(pageOf(c.width, c.height, c.pixels, c.limits), c.expected);
}

// Small bands: four pixels counted at a time, so that a 2-wide picture has
// bands of two rows and a 6-wide one pieces of four and two.
constexpr StandardPageLimits kBandsOfFour{4, 1 << 16, 1 << 17};

INSTANTIATE_TEST_SUITE_P(
    Pictures, StandardPageBytes,
    testing::Values(
        PageCase{"zero_high", 5, 0, {}, head(5)}, PageCase{"zero_wide", 0, 2, {}, head(0) + "<p>\n<p>\n"},
        PageCase{"one_black_pixel", 1, 1, {0x000000}, head(1) + "<p><font color=#000000>.</font>\n"},
        // Red, red, blue over blue, white, white: blue's two runs share a name,
        // red and white have one run each and keep their colour inline. Runs
        // end with their row.
        PageCase{"worked_example",
                 3,
                 2,
                 {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0xFFFFFF, 0xFFFFFF},
                 head(3, "a-{color:#0000ff}") + "<p><font color=#ff0000>..</font><a->.</a->\n"
                                                "<p><a->.</a-><font color=#ffffff>..</font>\n"},
        // One colour everywhere: one run a row, all named.
        PageCase{"one_colour", 4, 3, std::vector<std::uint32_t>(12, 0x123456),
                 head(4, "a-{color:#563412}") + "<p><a->....</a->\n<p><a->....</a->\n<p><a->....</a->\n"},
        // Lowercase hex, red first; the top byte is ignored, so the
        // out-of-picture value 0xFFFFFFFF is white and merges with white.
        PageCase{"lowercase_and_top_byte",
                 3,
                 1,
                 {0x00ABCDEF, 0xFFFFFFFF, 0x00FFFFFF},
                 head(3) + "<p><font color=#efcdab>.</font><font color=#ffffff>..</font>\n"},
        // The colour with more runs gets the first name; equal counts go by
        // colour value (0x00BBGGRR).
        PageCase{"most_runs_first",
                 5,
                 2,
                 {0x000001, 0x000002, 0x000001, 0x000002, 0x000001, 0x000003, 0x000002, 0x000003, 0x000002,
                  0x000003},
                 head(5, "a-{color:#020000}b-{color:#010000}c-{color:#030000}") +
                     "<p><b->.</b-><a->.</a-><b->.</b-><a->.</a-><b->.</b->\n"
                     "<p><c->.</c-><a->.</a-><c->.</c-><a->.</a-><c->.</c->\n"},
        // Bands of two rows: the second band's new shared colour is named in
        // a <style> of its own before its rows; blue, named in the first
        // band, keeps its name; a band with nothing new adds no <style>.
        PageCase{"later_band_names_in_body",
                 2,
                 6,
                 {0xFF0000, 0x00FF00, 0xFF0000, 0x000000, 0x00FF00, 0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000,
                  0xFF0000, 0x000000, 0x00FF00},
                 head(2, "a-{color:#0000ff}") +
                     "<p><a->.</a-><font color=#00ff00>.</font>\n"
                     "<p><a->.</a-><font color=#000000>.</font>\n"
                     "<style>b-{color:#ff0000}</style>"
                     "<p><font color=#00ff00>.</font><b->.</b->\n"
                     "<p><b->.</b-><a->.</a->\n"
                     "<p><a->..</a->\n"
                     "<p><font color=#000000>.</font><font color=#00ff00>.</font>\n",
                 kBandsOfFour},
        // Rows wider than a band are counted a piece at a time, and a piece's
        // names may come inside the row, even inside a run.
        PageCase{"pieces_of_a_wide_row",
                 8,
                 1,
                 {0x000001, 0x000002, 0x000001, 0x000002, 0x000002, 0x000003, 0x000004, 0x000003},
                 head(8, "a-{color:#010000}b-{color:#020000}") +
                     "<p><a->.</a-><b->.</b-><a->.</a-><b->.<style>c-{color:#030000}</style>.</b-><c->.</c->"
                     "<font color=#040000>.</font><c->.</c->\n",
                 kBandsOfFour},
        // A later row's first piece names its colours before the row.
        PageCase{"names_before_a_wide_row",
                 5,
                 2,
                 {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006, 0x000007, 0x000006, 0x000007,
                  0x000008},
                 head(5) +
                     "<p><font color=#010000>.</font><font color=#020000>.</font><font color=#030000>.</font>"
                     "<font color=#040000>.</font><font color=#050000>.</font>\n"
                     "<style>a-{color:#060000}b-{color:#070000}</style>"
                     "<p><a->.</a-><b->.</b-><a->.</a-><b->.</b-><font color=#080000>.</font>\n",
                 kBandsOfFour},
        // Past the page's names, shared colours keep their colour inline.
        PageCase{"names_run_out",
                 4,
                 1,
                 {0x000001, 0x000002, 0x000001, 0x000002},
                 head(4, "a-{color:#010000}") +
                     "<p><a->.</a-><font color=#020000>.</font><a->.</a-><font color=#020000>.</font>\n",
                 StandardPageLimits{1 << 20, 1 << 16, 1}},
        // A band's full table counts only the colours it met first.
        PageCase{"band_table_full",
                 4,
                 1,
                 {0x000001, 0x000002, 0x000001, 0x000002},
                 head(4, "a-{color:#010000}") +
                     "<p><a->.</a-><font color=#020000>.</font><a->.</a-><font color=#020000>.</font>\n",
                 StandardPageLimits{1 << 20, 1, 1 << 17}}),
    [](const testing::TestParamInfo<PageCase>& row) { return row.param.name; });

// The writer's names, in order: "a-" to "z-", then "a-0" to "z-z" (the
// letter turning fastest), then "a-00" and on.
std::string literalName(std::size_t index)
{
    const std::string first = "abcdefghijklmnopqrstuvwxyz";
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::size_t suffix = 0;
    std::size_t block = 26;
    while (index >= block) {
        index -= block;
        block *= 36;
        ++suffix;
    }
    std::string name{first[index % 26], '-'};
    std::size_t rest = index / 26;
    std::string tail(suffix, '0');
    for (std::size_t i = suffix; i > 0; --i) {
        tail[i - 1] = digits[rest % 36];
        rest /= 36;
    }
    return name + tail;
}

// "<name>" and the like, built by appending.
std::string tag(const char* start, const std::string& name)
{
    return std::string(start).append(name).append(">");
}

std::string hexOf(std::uint32_t c)
{
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06x",
                  static_cast<unsigned>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));
    return colour;
}

// The page built the slow, literal way: bands of whole rows (or pieces of a
// row), their runs counted in a map, names given to colours with two runs or
// more, most runs first, while the names last and pay for their rules.
std::string literalPage(int width, int height, const std::vector<std::uint32_t>& pixels,
                        const StandardPageLimits& limits)
{
    std::map<std::uint32_t, std::size_t> names;
    std::string rules;
    auto name = [&](const std::vector<std::uint32_t>& band, std::size_t rowWidth) {
        std::map<std::uint32_t, std::size_t> runs;
        std::vector<std::uint32_t> order;
        for (std::size_t i = 0; i < band.size(); ++i) {
            const std::uint32_t c = band[i] & 0xFFFFFF;
            if (i % rowWidth != 0 && (band[i - 1] & 0xFFFFFF) == c)
                continue;
            if (runs.count(c) == 0 && runs.size() == limits.bandColours)
                continue;
            ++runs[c];
        }
        std::vector<std::pair<std::size_t, std::uint32_t>> shared;
        for (const auto& [c, n] : runs)
            if (n >= 2 && names.count(c) == 0)
                shared.emplace_back(n, c);
        std::stable_sort(shared.begin(), shared.end(), [](auto& a, auto& b) { return a.first > b.first; });
        std::string added;
        for (const auto& [n, c] : shared) {
            if (names.size() == limits.names)
                break;
            const std::string next = literalName(names.size());
            const std::string rule = next + "{color:#" + hexOf(c) + "}";
            const std::size_t unnamed = std::string("<font color=#rrggbb></font>").size();
            const std::size_t named = 2 * next.size() + 5; // "<name></name>"
            if (n * (unnamed - named) <= rule.size())
                break;
            names[c] = names.size();
            added += rule;
        }
        return added;
    };
    std::string body;
    bool inHead = true;
    auto put = [&](const std::string& rulesAdded) {
        if (inHead)
            rules += rulesAdded;
        else if (!rulesAdded.empty())
            body += "<style>" + rulesAdded + "</style>";
    };
    auto pixel = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; };
    auto closeTag = [&](std::uint32_t c) {
        return names.count(c) != 0 ? tag("</", literalName(names[c])) : std::string("</font>");
    };
    auto openTag = [&](std::uint32_t c) {
        return names.count(c) != 0 ? tag("<", literalName(names[c])) + "."
                                   : tag("<font color=#", hexOf(c)) + ".";
    };
    const auto band = static_cast<int>(limits.bandPixels);
    for (int y0 = 0; y0 < height;) {
        if (width <= band) {
            const int rows = std::min(height - y0, std::max(1, band / std::max(width, 1)));
            put(name({pixels.begin() + static_cast<std::ptrdiff_t>(y0) * width,
                      pixels.begin() + static_cast<std::ptrdiff_t>(y0 + rows) * width},
                     static_cast<std::size_t>(std::max(width, 1))));
            inHead = false;
            for (int y = y0; y < y0 + rows; ++y) {
                body += "<p>";
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t c = pixel(x, y);
                    if (x > 0 && pixel(x - 1, y) == c) {
                        body += ".";
                        continue;
                    }
                    if (x > 0)
                        body += closeTag(pixel(x - 1, y));
                    body += openTag(c);
                }
                if (width > 0)
                    body += closeTag(pixel(width - 1, y));
                body += "\n";
            }
            y0 += rows;
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // A piece's new names come before it: before the row for its first.
            if (x % band == 0) {
                const int count = std::min(band, width - x);
                const auto at = pixels.begin() + static_cast<std::ptrdiff_t>(y0) * width + x;
                put(name({at, at + count}, static_cast<std::size_t>(count)));
                inHead = false;
            }
            if (x == 0)
                body += "<p>";
            const std::uint32_t c = pixel(x, y0);
            if (x > 0 && pixel(x - 1, y0) == c) {
                body += ".";
                continue;
            }
            // A run closes with the name it opened with, named since or not.
            if (x > 0)
                body += closeTag(pixel(x - 1, y0));
            body += openTag(c);
        }
        body += closeTag(pixel(width - 1, y0)) + "\n";
        ++y0;
    }
    return head(width, rules) + body;
}

TEST(StandardPage, MatchesTheLiteralFormOnRandomPictures)
{
    // Few colours give long runs and many shared colours; many colours use
    // names of three and four characters; the widths and limits cross the
    // writer's chunks, buffers, bands and tables.
    std::mt19937 random(20261217);
    const StandardPageLimits defaults;
    const StandardPageLimits small{50, 8, 40};
    for (const auto& limits : {defaults, small}) {
        for (const int width : {1, 2, 7, 300, 20000}) {
            for (const int colours : {1, 2, 3, 1500, 1 << 24}) {
                const int height = width > 1000 ? 3 : 9;
                std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
                std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(colours - 1));
                for (auto& p : pixels)
                    p = ((pick(random) * 0x9E3779B1u) & 0x00FFFFFF) | (pick(random) & 1) << 24;
                SCOPED_TRACE(testing::Message()
                             << width << " wide, " << colours << " colours, bands of " << limits.bandPixels);
                EXPECT_EQ(pageOf(width, height, pixels, limits), literalPage(width, height, pixels, limits));
            }
        }
    }
}

TEST(StandardPage, RunsEndExactlyWhereAPixelDiffers)
{
    // One colour whose top byte changes from pixel to pixel, broken by one
    // other colour at every position of rows long enough to cross the
    // many-pixels-a-step compares on either side.
    for (const int width : {1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 64, 65}) {
        for (int broken = -1; broken < width; ++broken) {
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * 2);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = 0x00406080u | static_cast<std::uint32_t>(i * 37 % 256) << 24;
            if (broken >= 0)
                pixels[static_cast<std::size_t>(broken)] = 0x00406081u;
            SCOPED_TRACE(testing::Message() << width << " wide, broken at " << broken);
            EXPECT_EQ(pageOf(width, 2, pixels), literalPage(width, 2, pixels, {}));
        }
    }
}

TEST(StandardPage, TheNamesInOrder)
{
    // 1000 colours of two runs each: names "a-" to "z-", then "a-0" and on
    // to three characters after the hyphen's one.
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t c = 0; c < 1000; ++c)
        pixels.insert(pixels.end(), {c, 0xFFFFFF, c, 0xFFFFFF});
    const std::string page = pageOf(static_cast<int>(pixels.size()), 1, pixels);
    EXPECT_EQ(page.rfind(testfiles::kStandardHeadStart, 0), 0u);
    for (const char* rule : {"a-{color:#ffffff}", "b-{color:#000000}", "z-{color:#180000}",
                             "a-0{color:#190000}", "b-0{color:#1a0000}", "a-1{color:#330000}", "z-z{color:#"})
        EXPECT_NE(page.find(rule), std::string::npos) << rule;
    EXPECT_EQ(page, literalPage(static_cast<int>(pixels.size()), 1, pixels, {}));
}

TEST(StandardPage, WritePageTakesTheSourcesForm)
{
    const std::vector<std::uint32_t> pixels = {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0xFFFFFF, 0xFFFFFF};
    StringSink sink;
    EXPECT_EQ(dotmosaic::writePage(sink, sourceOf(3, 2, pixels)), 4u);
    EXPECT_EQ(sink.bytes, pageOf(3, 2, pixels));
}

TEST(StandardPage, ProgressAfterEveryRow)
{
    const std::vector<std::uint32_t> pixels(2 * 5, 0x123456);
    std::vector<int> rows;
    StringSink sink;
    dotmosaic::writeStandardPage(
        sink, sourceOf(2, 5, pixels), [&](int done) { rows.push_back(done); }, kBandsOfFour);
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4, 5}));
}

} // namespace
