// The preview's index of a page's rows, and the blocks cut out by it.

#include "PageRowIndex.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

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
