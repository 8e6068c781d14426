// The preview's index of a page's rows, and the blocks cut out by it.

#include "PageRowIndex.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kHeader =
    "<html><BODY bgcolor=#000000 leftmargin=0 topmargin=0><font style='line-height:25%;"
    "font-size:6pt;font-family:Small Fonts;font-weight:normal;font-style:normal'>";
// The header's own font element, with which every block opens.
const std::string kFont =
    "<font style='line-height:25%;font-size:6pt;font-family:Small Fonts;font-weight:normal;"
    "font-style:normal'>";

// Row 0 red, red, blue; row 1 blue, white, white: the second row continues
// the first row's last run.
const std::string kExample = kHeader + "<font color=#ff0000>..</font><font color=#0000ff>.<br>\r\n"
                                       ".</font><font color=#ffffff>..<br>\r\n";

class PageRowIndexTest : public ::testing::Test {
protected:
    std::string page(const std::string& bytes)
    {
        const std::string path = (dir.path() / ("page" + std::to_string(++pages) + ".html")).string();
        testfiles::writeFile(path, bytes);
        return path;
    }

    testfiles::ScratchDir dir;
    int pages = 0;
};

TEST_F(PageRowIndexTest, RowsColumnsAndRunsOfThePage)
{
    struct Row {
        std::string body;
        std::size_t rows, columns;
        std::uint64_t runs;
    };
    const std::vector<Row> rows = {
        {"", 0, 0, 0},                 // 0 high: the header alone
        {"<br>\r\n<br>\r\n", 2, 0, 0}, // 0 wide
        {kExample.substr(kHeader.size()), 2, 3, 3},
        {"<font color=#000000>....<br>\r\n....<br>\r\n....<br>\r\n", 3, 4, 1},
    };
    for (const Row& row : rows) {
        const PageRowIndex index(page(kHeader + row.body));
        EXPECT_EQ(index.rows(), row.rows) << row.body;
        EXPECT_EQ(index.columns(), row.columns) << row.body;
        EXPECT_EQ(index.runs(), row.runs) << row.body;
    }
}

TEST_F(PageRowIndexTest, BlocksOpenWithTheRunInForceAtTheirFirstDot)
{
    const PageRowIndex index(page(kExample));
    struct Row {
        std::size_t row, rows, column, columns;
        std::string block;
    };
    const std::vector<Row> rows = {
        {0, 64, 0, 64,
         kFont + "<font color=#ff0000>..</font><font color=#0000ff>.</font><br>\r\n"
                 "<font color=#0000ff>.</font><font color=#ffffff>..</font><br>\r\n</font>"},
        // Row 1 alone: its first dot continues row 0's last run.
        {1, 1, 0, 1, kFont + "<font color=#0000ff>.</font><br>\r\n</font>"},
        // Cut columns: the run in force at the cut.
        {1, 1, 1, 2, kFont + "<font color=#ffffff>..</font><br>\r\n</font>"},
        {0, 2, 1, 1,
         kFont + "<font color=#ff0000>.</font><br>\r\n<font color=#ffffff>.</font><br>\r\n</font>"},
        // Past the page's rows or columns.
        {2, 64, 0, 64, kFont + "</font>"},
        {0, 1, 3, 64, kFont + "<br>\r\n</font>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(index.block(row.row, row.rows, row.column, row.columns), row.block)
            << row.row << "+" << row.rows << ", " << row.column << "+" << row.columns;
}

TEST_F(PageRowIndexTest, ColoursOfABlockAreTheDotsOfItsRuns)
{
    const PageRowIndex index(page(kExample + "<font color=red>.</font>.<br>\r\n"));
    using Rows = std::vector<std::vector<std::uint32_t>>;
    constexpr std::uint32_t none = 0xFF000000u;
    struct Row {
        std::size_t row, rows, column, columns;
        Rows colours;
    };
    const std::vector<Row> rows = {
        {0, 64, 0, 64, {{0xff0000, 0xff0000, 0x0000ff}, {0x0000ff, 0xffffff, 0xffffff}, {none, none}}},
        // Cut columns and rows: the run in force at the cut.
        {1, 1, 1, 2, {{0xffffff, 0xffffff}}},
        {0, 2, 2, 64, {{0x0000ff}, {0xffffff}}},
        // Past the page's rows or columns.
        {3, 64, 0, 64, {}},
        {0, 1, 3, 64, {{}}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(index.colours(row.row, row.rows, row.column, row.columns), row.colours)
            << row.row << "+" << row.rows << ", " << row.column << "+" << row.columns;
}

TEST_F(PageRowIndexTest, StopsReadingWhenAsked)
{
    const std::atomic<bool> stop{true};
    EXPECT_THROW(PageRowIndex(page(kExample), std::nullopt, &stop), PageRowIndex::Error);
    const std::atomic<bool> go{false};
    EXPECT_EQ(PageRowIndex(page(kExample), std::nullopt, &go).rows(), 2u);
}

TEST_F(PageRowIndexTest, RowsLongerThanOneReadAndManyRows)
{
    // 3000 dots a row, each a run of its own (84 KB a row), 3 rows.
    std::string body;
    auto colour = [](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", i * 2654435761u & 0xFFFFFF);
        return std::string(text);
    };
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3000; ++x)
            body += (x == 0 && y == 0 ? "<font color=" : "</font><font color=") + colour(y * 3000 + x) + ">.";
        body += "<br>\r\n";
    }
    const PageRowIndex index(page(kHeader + body));
    EXPECT_EQ(index.rows(), 3u);
    EXPECT_EQ(index.columns(), 3000u);
    EXPECT_EQ(index.runs(), 9000u);
    EXPECT_EQ(index.block(2, 1, 2998, 64), kFont + "<font color=" + colour(8998) + ">.</font><font color=" +
                                               colour(8999) + ">.</font><br>\r\n</font>");
    // Blocks anywhere along the rows, wherever their reading begins.
    for (const std::size_t column : {0, 1, 255, 256, 257, 511, 512, 1000, 2936, 2999})
        for (std::size_t y = 0; y < 3; ++y) {
            const auto cut = index.colours(y, 1, column, 64);
            ASSERT_EQ(cut.size(), 1u);
            ASSERT_EQ(cut[0].size(), std::min<std::size_t>(64, 3000 - column)) << column;
            for (std::size_t x = 0; x < cut[0].size(); ++x)
                EXPECT_EQ(cut[0][x],
                          std::stoul(colour(static_cast<int>(y * 3000 + column + x)).substr(1), nullptr, 16))
                    << y << ", " << column + x;
        }
}

TEST_F(PageRowIndexTest, LongRunsAndRunsOfOneDotInOneRow)
{
    // 300 dots of one run, then 300 of a run each, then 300 of one run
    // again: wherever a block begins, its dots are those of their runs.
    std::string body = "<font color=#010203>" + std::string(300, '.');
    for (int x = 0; x < 300; ++x)
        body += "</font><font color=#" + std::string(x % 2 == 0 ? "a0a0a0" : "b0b0b0") + ">.";
    body += "</font><font color=#040506>" + std::string(300, '.') + "</font><br>\r\n";
    const PageRowIndex index(page(kHeader + body));
    auto expected = [](std::size_t x) -> std::uint32_t {
        return x < 300 ? 0x010203 : x < 600 ? ((x - 300) % 2 == 0 ? 0xa0a0a0 : 0xb0b0b0) : 0x040506;
    };
    for (std::size_t column = 0; column < 900; column += 37) {
        const auto cut = index.colours(0, 1, column, 64);
        ASSERT_EQ(cut.size(), 1u);
        ASSERT_EQ(cut[0].size(), std::min<std::size_t>(64, 900 - column));
        for (std::size_t x = 0; x < cut[0].size(); ++x)
            EXPECT_EQ(cut[0][x], expected(column + x)) << column + x;
    }
}

TEST_F(PageRowIndexTest, OnlyDotsAndRunsArePassedOn)
{
    // Whatever else a page holds (an image that would have the engine read
    // a file, a script) stays out of its blocks; a colour that is not
    // #rrggbb opens a run of no colour.
    const PageRowIndex index(page(
        kHeader + "<font color=#ff0000>.<img src=/etc/passwd>.<script>x</script><font color=red>.<br>\r\n"));
    EXPECT_EQ(index.block(0, 1, 0, 64), kFont + "<font color=#ff0000>..</font><font>.</font><br>\r\n</font>");
}

TEST_F(PageRowIndexTest, RefusesWhatIsNotThePage)
{
    EXPECT_THROW(PageRowIndex((dir.path() / "missing.html").string()), PageRowIndex::Error);
    EXPECT_THROW(PageRowIndex(page("<html><body>not a dot page</body></html>")), PageRowIndex::Error);
    EXPECT_THROW(PageRowIndex(page(kHeader.substr(0, 40))), PageRowIndex::Error);
    EXPECT_THROW(PageRowIndex(dir.path().string()), PageRowIndex::Error);
    // Another file than the one written under the name.
    const std::string first = page(kExample);
    const std::string second = page(kExample);
    struct stat info {};
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    EXPECT_NO_THROW(PageRowIndex(first, dotmosaic::FileId::of(info)));
    try {
        PageRowIndex index(second, dotmosaic::FileId::of(info));
        FAIL() << "a file other than the page was indexed";
    } catch (const PageRowIndex::Error& error) {
        EXPECT_STREQ(error.what(), "The page was replaced by another file before the preview could read it.");
    }
}

} // namespace
