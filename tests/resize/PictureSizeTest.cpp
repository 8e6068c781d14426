// The page's size for a picture, with one size given or both.

#include "Picture.h"
#include "PictureSize.h"

#include <gtest/gtest.h>

using dotmosaic::PictureSize;
using namespace std::string_literals;

namespace {

// Checks two size functions against tables of expected results: targetSize, which scales a picture
// to a given width or height while keeping its aspect ratio, and fitInside, which shrinks a
// picture into a box without enlarging it. Each table row carries a name, which gtest uses as the
// test's name and prints for the row. A last test checks that a page over the dot limit is refused
// with a PictureError and its exact message.
struct Target {
    const char* name;
    PictureSize picture;
    int width;
    int height;
    PictureSize page;
};

// gtest prints a failing row's parameter with this operator; only the name is printed.
std::ostream& operator<<(std::ostream& out, const Target& row)
{
    return out << row.name;
}

class TargetSizes : public testing::TestWithParam<Target> {};

TEST_P(TargetSizes, KeepTheAspectRatioWhenOneIsGiven)
{
    const Target& t = GetParam();
    // A zero width or height means that side is not given: one zero scales by the other side, and
    // two zeros keep the picture's own size, as the Neither row shows.
    EXPECT_EQ(dotmosaic::targetSize(t.picture, t.width, t.height), t.page);
}

// RoundsToNearest: 200 * 4000 / 3000 = 266.67 gives 267. AtLeastOne: 10 * 1 / 1000 = 0.01 would
// round to 0, but the page keeps 1.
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

struct Fit {
    const char* name;
    PictureSize picture;
    PictureSize box;
    PictureSize page;
};

std::ostream& operator<<(std::ostream& out, const Fit& row)
{
    return out << row.name;
}

class FitSizes : public testing::TestWithParam<Fit> {};

TEST_P(FitSizes, AreTheLargestInsideTheBoxNeverEnlarging)
{
    const Fit& f = GetParam();
    EXPECT_EQ(dotmosaic::fitInside(f.picture, f.box), f.page);
}

// LandscapeInATallBox: the width limits, 300 / 4000 * 2252 = 168.9 gives 169. OneSideOver: only
// the height is over, and halving to 400 takes the width to 500.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FitSizes,
    testing::Values(Fit{"Landscape", {4000, 3000}, {200, 200}, {200, 150}},
                    Fit{"Portrait", {3000, 4000}, {200, 200}, {150, 200}},
                    Fit{"LandscapeInATallBox", {4000, 2252}, {300, 1000}, {300, 169}}, // 168.9
                    Fit{"PortraitInAWideBox", {601, 801}, {1000, 100}, {75, 100}},     // 75.03
                    Fit{"RoundsHalfUp", {4, 3}, {2, 2}, {2, 2}},                       // 1.5
                    Fit{"AtLeastOne", {1000, 1}, {10, 10}, {10, 1}},
                    Fit{"TheBoxItself", {1000, 800}, {500, 400}, {500, 400}},
                    Fit{"AlreadyInside", {1000, 800}, {1920, 1080}, {1000, 800}},
                    Fit{"ExactlyTheBox", {1000, 800}, {1000, 800}, {1000, 800}},
                    Fit{"OneSideOver", {1000, 800}, {1920, 400}, {500, 400}},
                    Fit{"EmptyPictureStaysEmpty", {0, 5}, {2, 2}, {0, 5}}),
    [](const testing::TestParamInfo<Fit>& row) { return std::string(row.param.name); });

TEST(TargetSizes, RefuseAPageOverTheLimit)
{
    try {
        // 40000 wide keeps the square, 40000 x 40000 = 1.6e9 dots, over the 400000000 limit.
        dotmosaic::targetSize({20000, 20000}, 40000, 0);
        // Reached only if no exception is thrown; the message check below runs only when the call
        // throws.
        ADD_FAILURE() << "accepted";
    } catch (const dotmosaic::PictureError& error) {
        EXPECT_STREQ(error.what(),
                     "The page would be too large (40000 x 40000 dots; the limit is 400000000)");
    }
    // A height of 400000000 from a 1 x 20000 picture gives 20000 x 400000000 dots, far over the
    // limit.
    EXPECT_THROW(dotmosaic::targetSize({1, 20000}, 0, 400000000), dotmosaic::PictureError);
}

} // namespace
