#include "OutputPath.h"

#include <gtest/gtest.h>

using dotmosaic::outputPathFor;

namespace {

struct NamingCase {
    const char* name;
    std::string input;
    std::string output;
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const NamingCase& row)
{
    return out << row.name;
}

class OutputPathTest : public testing::TestWithParam<NamingCase> {};

TEST_P(OutputPathTest, DerivesThePageName)
{
    EXPECT_EQ(outputPathFor(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Naming, OutputPathTest,
    testing::Values(
        // The Windows-style table: backslash separators.
        NamingCase{"plain", R"(C:\Pictures\sunset.bmp)", R"(C:\Pictures\sunset.html)"},
        NamingCase{"first_dot_wins", R"(C:\Pictures\my.photo.bmp)", R"(C:\Pictures\my.html)"},
        NamingCase{"dotted_directory", R"(C:\Old.Files\logo.BMP)", R"(C:\Old.Files\logo.html)"},
        NamingCase{"no_dot", R"(C:\Pictures\README)", R"(C:\Pictures\README.html)"},
        NamingCase{"empty_base", R"(C:\Pictures\.bmp)", R"(C:\Pictures\.html)"},
        NamingCase{"ends_in_separator", R"(C:\Pictures\)", R"(C:\Pictures\.html)"},
        NamingCase{"relative", "sunset.bmp", "sunset.html"}, NamingCase{"empty", "", ".html"},
        NamingCase{"html_bmp", "page.html.bmp", "page.html"},
        // This platform's separator, and the later of the two separators.
        NamingCase{"slash", "/home/ann/holiday.pics/sea.view.bmp", "/home/ann/holiday.pics/sea.html"},
        NamingCase{"slash_dir_only", "/home/ann/", "/home/ann/.html"},
        NamingCase{"slash_after_backslash", R"(a\b.c/d.bmp)", R"(a\b.c/d.html)"},
        NamingCase{"backslash_after_slash", R"(a/b.c\d.bmp)", R"(a/b.c\d.html)"},
        NamingCase{"dot_dir_no_name_dot", "/x.y/z", "/x.y/z.html"},
        // UTF-8: no byte of a multi-byte character is a dot or a separator.
        NamingCase{"utf8", "/사진/해돋이.그림.bmp", "/사진/해돋이.html"},
        NamingCase{"utf8_no_dot", "/фото/закат", "/фото/закат.html"}),
    [](const testing::TestParamInfo<NamingCase>& row) { return row.param.name; });

// Up to the last dot (camera names such as "2024-07-14 10.02.11.jpg"), and
// into an output folder, with either rule.
struct PlacedCase {
    const char* name;
    const char* folder; // null: beside the picture
    dotmosaic::PageNaming naming;
    std::string input;
    std::string output;
};

std::ostream& operator<<(std::ostream& out, const PlacedCase& row)
{
    return out << row.name;
}

class PlacedPageTest : public testing::TestWithParam<PlacedCase> {};

TEST_P(PlacedPageTest, NamesThePage)
{
    const PlacedCase& c = GetParam();
    EXPECT_EQ(c.folder == nullptr ? outputPathFor(c.input, c.naming)
                                  : dotmosaic::outputPathIn(c.folder, c.input, c.naming),
              c.output);
}

constexpr auto kFirst = dotmosaic::PageNaming::FirstDot;
constexpr auto kLast = dotmosaic::PageNaming::LastDot;

INSTANTIATE_TEST_SUITE_P(
    Naming, PlacedPageTest,
    testing::Values(
        PlacedCase{"camera", nullptr, kLast, "/p/2024-07-14 10.02.11.jpg", "/p/2024-07-14 10.02.11.html"},
        PlacedCase{"camera_first_dot", nullptr, kFirst, "/p/2024-07-14 10.02.11.jpg",
                   "/p/2024-07-14 10.html"},
        PlacedCase{"last_dot_one_dot", nullptr, kLast, "sunset.bmp", "sunset.html"},
        PlacedCase{"last_dot_no_dot", nullptr, kLast, "/p/README", "/p/README.html"},
        PlacedCase{"last_dot_dotted_directory", nullptr, kLast, "/x.y/z", "/x.y/z.html"},
        PlacedCase{"last_dot_empty_base", nullptr, kLast, "/p/.jpg", "/p/.html"},
        PlacedCase{"last_dot_ends_in_dot", nullptr, kLast, "/p/photo.", "/p/photo.html"},
        PlacedCase{"last_dot_backslash", nullptr, kLast, R"(C:\Old.Files.b.BMP)", R"(C:\Old.Files.b.html)"},
        PlacedCase{"last_dot_utf8", nullptr, kLast, "/사진/해돋이.그림.bmp", "/사진/해돋이.그림.html"},
        PlacedCase{"folder", "pages", kFirst, "/album/my.photo.jpg", "pages/my.html"},
        PlacedCase{"folder_last_dot", "pages", kLast, "/album/my.photo.jpg", "pages/my.photo.html"},
        PlacedCase{"folder_with_slash", "/tmp/pages/", kFirst, "sea.bmp", "/tmp/pages/sea.html"},
        PlacedCase{"folder_root", "/", kFirst, "a/b/sea.bmp", "/sea.html"},
        PlacedCase{"folder_dotted", "old.pages", kFirst, "sea.bmp", "old.pages/sea.html"},
        // On this platform "\" is a character of a folder's name, not a separator.
        PlacedCase{"folder_ending_in_backslash", R"(a\)", kFirst, "sea.bmp", R"(a\/sea.html)"},
        PlacedCase{"folder_backslash_picture", "out", kFirst, R"(C:\Pictures\sea.view.bmp)", "out/sea.html"}),
    [](const testing::TestParamInfo<PlacedCase>& row) { return row.param.name; });

TEST(OutputPathLongNames, NothingIsTruncated)
{
    // Far past the old 255-byte path and 58-byte base limits.
    const std::string directory = "/" + std::string(300, 'd') + "/" + std::string(300, 'e') + "/";
    const std::string base(200, 'b');
    EXPECT_EQ(outputPathFor(directory + base + ".bmp"), directory + base + ".html");
    EXPECT_EQ(outputPathFor(directory + base), directory + base + ".html");
}

} // namespace
