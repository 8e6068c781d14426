// The resize: shrunk pictures against an exact area average computed here by
// counting (each axis cut into source size x page size cells, so that every
// cell lies in one source pixel and one page pixel), grown ones against the
// pixel under each page pixel's centre.

#include "Picture.h"
#include "ResizedSource.h"

#include "RowSourceTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using dotmosaic::ResizedSource;
using rowsource::MemorySource;

namespace {

std::vector<std::uint32_t> noise(int width, int height)
{
    std::mt19937 random(static_cast<unsigned>(width * 1000 + height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t& p : pixels)
        p = random() & 0xFFFFFF;
    return pixels;
}

// Along one axis: for each page pixel, the source pixels it takes from and
// their weights, and the weights' sum.
struct Take {
    std::map<int, std::uint64_t> weights;
    std::uint64_t sum = 0;
};

std::vector<Take> axis(int source, int page)
{
    std::vector<Take> takes(static_cast<std::size_t>(page));
    if (page >= source) {
        // Growing or keeping the size: the source pixel under the centre.
        for (int i = 0; i < page; ++i)
            takes[i] = {{{static_cast<int>(std::floor((i + 0.5) * source / page)), 1}}, 1};
        return takes;
    }
    for (std::int64_t cell = 0; cell < std::int64_t{source} * page; ++cell) {
        Take& take = takes[static_cast<std::size_t>(cell / source)];
        ++take.weights[static_cast<int>(cell / page)];
        ++take.sum;
    }
    return takes;
}

std::vector<std::uint32_t> expectedResize(int w, int h, const std::vector<std::uint32_t>& pixels, int tw,
                                          int th)
{
    const std::vector<Take> xs = axis(w, tw);
    const std::vector<Take> ys = axis(h, th);
    std::vector<std::uint32_t> out;
    for (int j = 0; j < th; ++j)
        for (int i = 0; i < tw; ++i) {
            std::uint32_t pixel = 0;
            for (int c = 0; c < 3; ++c) {
                std::uint64_t total = 0;
                for (const auto& [y, wy] : ys[j].weights)
                    for (const auto& [x, wx] : xs[i].weights)
                        total += wx * wy * ((pixels[static_cast<std::size_t>(y) * w + x] >> (8 * c)) & 0xFF);
                // The exact mean total / d, rounded half up.
                const std::uint64_t d = xs[i].sum * ys[j].sum;
                pixel |= static_cast<std::uint32_t>((2 * total + d) / (2 * d)) << (8 * c);
            }
            out.push_back(pixel);
        }
    return out;
}

struct Sizes {
    const char* name;
    int width;
    int height;
    int toWidth;
    int toHeight;
};

std::ostream& operator<<(std::ostream& out, const Sizes& row)
{
    return out << row.name;
}

class Resizing : public testing::TestWithParam<Sizes> {};

TEST_P(Resizing, MatchesTheExactAreaAverage)
{
    const Sizes s = GetParam();
    const std::vector<std::uint32_t> pixels = noise(s.width, s.height);
    const std::vector<std::uint32_t> expected =
        expectedResize(s.width, s.height, pixels, s.toWidth, s.toHeight);

    MemorySource source(s.width, s.height, pixels);
    ResizedSource resized(source, s.toWidth, s.toHeight);
    ASSERT_EQ(resized.width(), s.toWidth);
    ASSERT_EQ(resized.height(), s.toHeight);
    EXPECT_EQ(rowsource::readAll(resized), expected);
    // Each source row is read once, top to bottom (MemorySource checks the
    // order), whether it serves one page row or several.
    if (s.toHeight <= s.height) {
        EXPECT_EQ(source.rowsRead(), s.height);
    }

    MemorySource again(s.width, s.height, pixels);
    ResizedSource inPieces(again, s.toWidth, s.toHeight);
    EXPECT_EQ(rowsource::readInPieces(inPieces, 2), expected);

    // The source read in pieces of a few columns: top to bottom, or, where
    // the source allows it, a narrow piece of many rows at a time.
    for (const bool anyOrder : {false, true}) {
        for (const int sourcePiece : {1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message()
                         << "source pieces of " << sourcePiece << (anyOrder ? ", any order" : ""));
            MemorySource narrow(s.width, s.height, pixels, anyOrder);
            ResizedSource fromPieces(narrow, s.toWidth, s.toHeight, sourcePiece);
            EXPECT_EQ(rowsource::readInPieces(fromPieces, 3), expected);
            if (!anyOrder && s.toHeight <= s.height) {
                EXPECT_EQ(narrow.rowsRead(), s.height);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Resizing,
                         testing::Values(Sizes{"HalfEachWay", 8, 6, 4, 3}, Sizes{"ThirdEachWay", 9, 9, 3, 3},
                                         Sizes{"OddRatios", 7, 5, 3, 2}, Sizes{"OddRatiosAgain", 10, 7, 4, 3},
                                         Sizes{"LargeOddRatios", 401, 299, 37, 23},
                                         Sizes{"AlmostTheSame", 50, 40, 49, 39}, Sizes{"OneRow", 9, 1, 4, 1},
                                         Sizes{"OneColumn", 1, 9, 1, 4}, Sizes{"ToOnePixel", 5, 3, 1, 1},
                                         Sizes{"SameSize", 5, 4, 5, 4}, Sizes{"GrowingTwice", 3, 2, 6, 4},
                                         Sizes{"Growing", 3, 2, 7, 5}, Sizes{"NarrowerAndTaller", 8, 3, 3, 7},
                                         Sizes{"WiderAndShorter", 3, 8, 7, 3},
                                         Sizes{"WiderThanAPagePiece", 3, 4, 40000, 2},
                                         Sizes{"FromWiderThanASourcePiece", 70000, 3, 5, 2},
                                         Sizes{"FromWiderOneRow", 70001, 1, 3, 2}),
                         [](const testing::TestParamInfo<Sizes>& row) {
                             return std::string(row.param.name);
                         });

std::vector<std::uint32_t> resize(int width, int height, std::vector<std::uint32_t> pixels, int tw, int th)
{
    MemorySource source(width, height, std::move(pixels));
    ResizedSource resized(source, tw, th);
    return rowsource::readAll(resized);
}

// The rounding and the repeat rule, as literal values.
TEST(Resizing, RoundsHalfUp)
{
    EXPECT_EQ(resize(2, 1, {0x000000, 0x000001}, 1, 1), std::vector<std::uint32_t>{0x000001}); // 0.5
    EXPECT_EQ(resize(3, 1, {0x000000, 0x000000, 0x000001}, 1, 1),
              std::vector<std::uint32_t>{0x000000}); // 1/3
    EXPECT_EQ(resize(3, 1, {0x000000, 0x000000, 0x000002}, 1, 1),
              std::vector<std::uint32_t>{0x000001});                                          // 2/3
    EXPECT_EQ(resize(2, 2, {0x0000FF, 0, 0, 0}, 1, 1), std::vector<std::uint32_t>{0x000040}); // 63.75
    // 3 pixels into 2: the middle one is shared half and half, (16 + 16) / 1.5
    // and (16 + 255) / 1.5.
    EXPECT_EQ(resize(3, 1, {0x000010, 0x000020, 0x0000FF}, 2, 1),
              (std::vector<std::uint32_t>{0x000015, 0x0000B5}));
    // Channels are averaged apart: 0xFF red and 0xFF blue give half of each.
    EXPECT_EQ(resize(2, 1, {0x0000FF, 0xFF0000}, 1, 1), std::vector<std::uint32_t>{0x800080});
}

// A source decoded smaller: each pixel stands for `scale` of the picture's
// own along each axis, the one at the far edge (last, or first) for what is
// left of the picture's length.
class CoveringSource : public rowsource::MemorySource {
public:
    CoveringSource(int width, int height, std::vector<std::uint32_t> pixels, Coverage x, Coverage y)
        : MemorySource(width, height, std::move(pixels)), x_(x), y_(y)
    {
    }
    Coverage coverageX() const override { return x_; }
    Coverage coverageY() const override { return y_; }

private:
    Coverage x_;
    Coverage y_;
};

// The edge pixel counts for what it covers, as literal values: 3 pixels of 4
// covering a length of 9, the last of them 1 pixel. Along x and along y,
// the partial pixel last and first; and a coverage that does not fit the
// source's size is not followed.
TEST(Resizing, WeightsAPartialEdgePixelByWhatItCovers)
{
    using Coverage = dotmosaic::RowSource::Coverage;
    const auto resized = [](int w, int h, std::vector<std::uint32_t> pixels, Coverage x, Coverage y, int tw,
                            int th) {
        CoveringSource source(w, h, std::move(pixels), x, y);
        ResizedSource page(source, tw, th);
        return rowsource::readAll(page);
    };
    const Coverage one{1, 1, false};
    // 255 over 1 of 9 pixels: 28.3; counted as a third, it would be 85.
    EXPECT_EQ(resized(3, 1, {0, 0, 0x0000FF}, {4, 9, false}, {1, 1, false}, 1, 1),
              std::vector<std::uint32_t>{0x00001C});
    EXPECT_EQ(resized(3, 1, {0x0000FF, 0, 0}, {4, 9, true}, one, 1, 1), std::vector<std::uint32_t>{0x00001C});
    EXPECT_EQ(resized(1, 3, {0, 0, 0x00FF00}, one, {4, 9, false}, 1, 1),
              std::vector<std::uint32_t>{0x001C00});
    EXPECT_EQ(resized(1, 3, {0x00FF00, 0, 0}, one, {4, 9, true}, 1, 1), std::vector<std::uint32_t>{0x001C00});
    // Into 2 dots of 4.5 pixels each: (0.5 * 90) / 4.5 = 10, and
    // (3.5 * 90 + 1 * 255) / 4.5 = 126.7; mirrored, the same dots mirrored.
    EXPECT_EQ(resized(3, 1, {0, 90, 255}, {4, 9, false}, one, 2, 1), (std::vector<std::uint32_t>{10, 127}));
    EXPECT_EQ(resized(3, 1, {255, 90, 0}, {4, 9, true}, one, 2, 1), (std::vector<std::uint32_t>{127, 10}));
    // Both axes at once: the corner pixel covers 1 of 81.
    EXPECT_EQ(resized(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF0000}, {4, 9, false}, {4, 9, false}, 1, 1),
              std::vector<std::uint32_t>{0x030000});
    // A length that 3 pixels of 4 cannot cover (8 needs only 2; 13 needs 4):
    // every pixel counts the same.
    EXPECT_EQ(resized(3, 1, {0, 0, 0x0000FF}, {4, 8, false}, one, 1, 1),
              std::vector<std::uint32_t>{0x000055});
    EXPECT_EQ(resized(3, 1, {0, 0, 0x0000FF}, {4, 13, false}, one, 1, 1),
              std::vector<std::uint32_t>{0x000055});
}

TEST(Resizing, GrowingRepeatsThePixelUnderEachCentre)
{
    const std::uint32_t a = 0x112233;
    const std::uint32_t b = 0x445566;
    EXPECT_EQ(resize(2, 1, {a, b}, 4, 1), (std::vector<std::uint32_t>{a, a, b, b}));
    EXPECT_EQ(resize(2, 1, {a, b}, 5, 1), (std::vector<std::uint32_t>{a, a, b, b, b}));
    EXPECT_EQ(resize(1, 2, {a, b}, 1, 3), (std::vector<std::uint32_t>{a, b, b}));
}

} // namespace
