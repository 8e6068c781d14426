// The size options' helpers, and recognising a picture by its first bytes.

#include "Picture.h"
#include "PictureSize.h"

#include <gtest/gtest.h>

using dotmosaic::PictureSize;
using namespace std::string_literals;

namespace {

TEST(ParseLength, TakesWholePositiveNumbersOnly)
{
    EXPECT_EQ(dotmosaic::parseLength("1"), 1);
    EXPECT_EQ(dotmosaic::parseLength("200"), 200);
    EXPECT_EQ(dotmosaic::parseLength("0200"), 200);
    EXPECT_EQ(dotmosaic::parseLength("400000000"), 400000000);
    for (const char* bad :
         {"", "0", "-5", "+5", " 5", "5 ", "5x", "2.5", "400000001", "99999999999999999999999"})
        EXPECT_EQ(dotmosaic::parseLength(bad), std::nullopt) << '"' << bad << '"';
}

TEST(ParseSize, TakesWidthXHeight)
{
    EXPECT_EQ(dotmosaic::parseSize("200x150"), (PictureSize{200, 150}));
    EXPECT_EQ(dotmosaic::parseSize("200X150"), (PictureSize{200, 150}));
    for (const char* bad :
         {"", "x", "200", "200x", "x150", "200x0", "200x150x3", "200*150", "200 x 150", "-2x3"})
        EXPECT_EQ(dotmosaic::parseSize(bad), std::nullopt) << '"' << bad << '"';
}

struct Target {
    const char* name;
    PictureSize picture;
    int width;
    int height;
    PictureSize page;
};

std::ostream& operator<<(std::ostream& out, const Target& row)
{
    return out << row.name;
}

class TargetSizes : public testing::TestWithParam<Target> {};

TEST_P(TargetSizes, KeepTheAspectRatioWhenOneIsGiven)
{
    const Target& t = GetParam();
    EXPECT_EQ(dotmosaic::targetSize(t.picture, t.width, t.height), t.page);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TargetSizes,
    testing::Values(Target{"WidthOnly", {4000, 3000}, 200, 0, {200, 150}},
                    Target{"HeightOnly", {4000, 3000}, 0, 150, {200, 150}},
                    Target{"RoundsToNearest", {3000, 4000}, 200, 0, {200, 267}}, // 266.67
                    Target{"RoundsHalfUp", {4, 3}, 2, 0, {2, 2}},                // 1.5
                    Target{"AtLeastOne", {1000, 1}, 10, 0, {10, 1}},             // 0.01
                    Target{"Both", {4000, 3000}, 50, 50, {50, 50}},
                    Target{"Neither", {4000, 3000}, 0, 0, {4000, 3000}},
                    Target{"Growing", {30, 20}, 0, 50, {75, 50}},
                    Target{"EmptyPictureStaysEmpty", {0, 5}, 10, 0, {0, 5}}),
    [](const testing::TestParamInfo<Target>& row) { return std::string(row.param.name); });

TEST(TargetSizes, RefuseAPageOverTheLimit)
{
    try {
        dotmosaic::targetSize({20000, 20000}, 40000, 0);
        ADD_FAILURE() << "accepted";
    } catch (const dotmosaic::PictureError& error) {
        EXPECT_STREQ(error.what(),
                     "The page would be too large (40000 x 40000 dots; the limit is 400000000)");
    }
    EXPECT_THROW(dotmosaic::targetSize({1, 20000}, 0, 400000000), dotmosaic::PictureError);
}

} // namespace
