// The converter's size options as typed.

#include "BatchOptions.h"

#include <gtest/gtest.h>

using dotmosaic::PictureSize;

namespace {

TEST(ParseLength, TakesWholePositiveNumbersOnly)
{
    EXPECT_EQ(dotmosaic::parseLength("1"), 1);
    EXPECT_EQ(dotmosaic::parseLength("200"), 200);
    // Leading zeros are accepted and ignored.
    EXPECT_EQ(dotmosaic::parseLength("0200"), 200);
    // 400000000 is the largest accepted length, and 400000001 in the bad list shows the limit is
    // inclusive.
    EXPECT_EQ(dotmosaic::parseLength("400000000"), 400000000);
    // Zero, signs, surrounding spaces, trailing text, fractions and a 23-digit overflow all give
    // nullopt; the streamed quotes name the failing input.
    for (const char* bad :
         {"", "0", "-5", "+5", " 5", "5 ", "5x", "2.5", "400000001", "99999999999999999999999"})
        EXPECT_EQ(dotmosaic::parseLength(bad), std::nullopt) << '"' << bad << '"';
}

TEST(ParseSize, TakesWidthXHeight)
{
    EXPECT_EQ(dotmosaic::parseSize("200x150"), (PictureSize{200, 150}));
    // The separator may be lowercase or uppercase x.
    EXPECT_EQ(dotmosaic::parseSize("200X150"), (PictureSize{200, 150}));
    // A missing or zero side, a negative side, spaces, a third part or another separator all fail.
    for (const char* bad :
         {"", "x", "200", "200x", "x150", "200x0", "200x150x3", "200*150", "200 x 150", "-2x3"})
        EXPECT_EQ(dotmosaic::parseSize(bad), std::nullopt) << '"' << bad << '"';
}

} // namespace
