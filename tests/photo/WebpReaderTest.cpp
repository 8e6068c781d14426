// The WebP reader: lossless pictures encoded here decode to exactly their
// pixels with alpha composited over black; lossy ones to what libwebp itself
// decodes, composited the same way; damaged files are refused.

#include "Picture.h"
#include "ResizedSource.h"
#include "WebpReader.h"

#include "MemoryLimit.h"
#include "RowSourceTesting.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

using dotmosaic::PictureError;
using dotmosaic::WebpReader;
using rowsource::bytesOf;

namespace {

constexpr int kWidth = 23;
constexpr int kHeight = 17;

// R, G, B, A bytes of a test picture: noise, with alpha 0, 255 and values
// in between all present.
std::vector<std::uint8_t> rgbaPicture()
{
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        for (int c = 0; c < 3; ++c)
            rgba.push_back(static_cast<std::uint8_t>(random()));
        const int kind = i % 4;
        rgba.push_back(kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(random()));
    }
    return rgba;
}

// The page's colours for R, G, B, A bytes: each channel c * a / 255 to the
// nearest whole number, floor((2ca + 255) / 510).
std::vector<std::uint32_t> overBlack(const std::uint8_t* rgba, std::size_t pixels)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
        std::uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c)
            pixel |= static_cast<std::uint32_t>((2 * rgba[c] * rgba[3] + 255) / 510) << (8 * c);
        out.push_back(pixel);
    }
    return out;
}

std::string encoded(std::size_t (*encode)(const std::uint8_t*, int, int, int, std::uint8_t**),
                    const std::vector<std::uint8_t>& pixels, int bytesPerPixel)
{
    std::uint8_t* out = nullptr;
    const std::size_t size = encode(pixels.data(), kWidth, kHeight, kWidth * bytesPerPixel, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

std::size_t lossyRgba(const std::uint8_t* rgba, int width, int height, int stride, std::uint8_t** out)
{
    return WebPEncodeRGBA(rgba, width, height, stride, 80, out);
}

TEST(WebpReader, LosslessPicturesKeepEveryPixelWithAlphaOverBlack)
{
    const std::vector<std::uint8_t> rgba = rgbaPicture();
    WebpReader reader(bytesOf(encoded(WebPEncodeLosslessRGBA, rgba, 4)));
    ASSERT_EQ(reader.width(), kWidth);
    ASSERT_EQ(reader.height(), kHeight);
    EXPECT_TRUE(reader.header().alpha);
    const std::vector<std::uint32_t> expected = overBlack(rgba.data(), kWidth * kHeight);
    EXPECT_EQ(rowsource::readAll(reader), expected);
    // Spot checks against literal values: a transparent pixel is black, an
    // opaque one keeps its colour.
    EXPECT_EQ(expected[0], 0u);
    EXPECT_EQ(expected[1], std::uint32_t(rgba[4] | rgba[5] << 8 | rgba[6] << 16));
}

TEST(WebpReader, LosslessOpaquePicturesKeepEveryPixel)
{
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint32_t> expected;
    std::mt19937 random(3);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const std::uint32_t c = random() & 0xFFFFFF;
        rgb.insert(rgb.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        expected.push_back(c);
    }
    WebpReader reader(bytesOf(encoded(WebPEncodeLosslessRGB, rgb, 3)));
    EXPECT_FALSE(reader.header().alpha);
    EXPECT_EQ(rowsource::readInPieces(reader, 6), expected);
}

TEST(WebpReader, LossyPicturesDecodeAsLibwebpDoes)
{
    const std::string bytes = encoded(lossyRgba, rgbaPicture(), 4);
    int width = 0;
    int height = 0;
    std::uint8_t* rgba =
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height);
    ASSERT_NE(rgba, nullptr);
    const std::vector<std::uint32_t> expected = overBlack(rgba, static_cast<std::size_t>(width) * height);
    WebPFree(rgba);
    WebpReader reader(bytesOf(bytes));
    EXPECT_EQ(rowsource::readAll(reader), expected);
}

// Shrunk to half its size or less, an opaque WebP decodes at twice the page
// by libwebp's own scaling, and its page stays within a few levels of the
// exact average; one with alpha keeps its size, since libwebp would scale
// its colours apart from their alpha.
TEST(WebpShrinkOnLoad, OpaquePicturesDecodeSmallerAndStayNearTheExactAverage)
{
    constexpr int w = 200;
    constexpr int h = 120;
    std::mt19937 random(5);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (const int base : {x * 200 / w, y * 200 / h, (x + y) * 200 / (w + h)})
                rgb.push_back(static_cast<std::uint8_t>(base + static_cast<int>(random() % 24)));
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), w, h, w * 3, 90, &out);
    const std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);

    WebpReader whole(bytesOf(bytes));
    dotmosaic::ResizedSource exact(whole, 25, 15);
    WebpReader smaller(bytesOf(bytes));
    ASSERT_TRUE(dotmosaic::shrinkOnLoad(smaller, 25, 15));
    EXPECT_EQ(smaller.width(), 50);
    EXPECT_EQ(smaller.height(), 30);
    dotmosaic::ResizedSource shrunk(smaller, 25, 15);
    const std::vector<std::uint32_t> want = rowsource::readAll(exact);
    const std::vector<std::uint32_t> got = rowsource::readAll(shrunk);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(rowsource::largestDifference(got, want), 3);

    WebpReader withAlpha(bytesOf(encoded(WebPEncodeLosslessRGBA, rgbaPicture(), 4)));
    EXPECT_FALSE(dotmosaic::shrinkOnLoad(withAlpha, 5, 4));
    EXPECT_EQ(withAlpha.width(), kWidth);
    EXPECT_EQ(withAlpha.height(), kHeight);
}

std::string errorOf(const std::string& bytes)
{
    try {
        WebpReader reader(bytesOf(bytes));
        rowsource::readAll(reader);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

// The header of an animation (a VP8X chunk with the animation flag, then
// ANIM), as an animated WebP begins.
std::string animationHeader()
{
    std::string chunks = std::string("VP8X\x0A\0\0\0", 8) + std::string("\x02\0\0\0\x09\0\0\x09\0\0", 10) +
                         std::string("ANIM\x06\0\0\0", 8) + std::string(6, '\0');
    const std::uint32_t size = static_cast<std::uint32_t>(4 + chunks.size());
    return "RIFF" + std::string(reinterpret_cast<const char*>(&size), 4) + "WEBP" + chunks;
}

TEST(WebpReader, RefusesDamagedFiles)
{
    const std::string lossless = encoded(WebPEncodeLosslessRGBA, rgbaPicture(), 4);
    const std::string lossy = encoded(lossyRgba, rgbaPicture(), 4);
    EXPECT_EQ(errorOf(""), "WebP data is corrupt: the file is empty");
    EXPECT_EQ(errorOf(std::string("RIFF\x20\0\0\0WEBPVP8 \x14\0\0\0", 20) + "not a VP8 frame here"),
              "WebP data is corrupt: bitstream error");
    EXPECT_EQ(errorOf(lossless.substr(0, lossless.size() / 2)), "WebP data is corrupt: the data ends early");
    EXPECT_EQ(errorOf(lossy.substr(0, lossy.size() - 10)), "WebP data is corrupt: the data ends early");
    // An animation's header without its frames has no first frame to give.
    EXPECT_EQ(errorOf(animationHeader()), "WebP data is corrupt: the animation has no whole first frame");
    // Cut anywhere, a file is refused, never turned into part of a picture.
    for (const std::string* full : {&lossless, &lossy})
        for (std::size_t size = 0; size < full->size(); ++size) {
            const std::string message = errorOf(full->substr(0, size));
            ASSERT_EQ(message.rfind("WebP data is corrupt: ", 0), 0u) << message << " when cut to " << size;
        }
}

// An animated WebP gives its first frame, laid on the animation's canvas
// over black. The animations are made here by Debian's webp tools from two
// frames of noise with alpha: img2webp, lossless and lossy, each frame
// filling the canvas; and webpmux, with the first frame placed inside a
// larger canvas. The expected pixels are dwebp's decode of the first frame,
// taken out of the animation by webpmux, composited over black.
struct Animation {
    const char* name;
    std::string make; // shell commands in the scratch folder: a.pam, b.pam to anim.webp
    int canvasWidth;
    int canvasHeight;
    int frameX;
    int frameY;
};

std::ostream& operator<<(std::ostream& out, const Animation& row)
{
    return out << row.name;
}

class WebpAnimations : public testing::TestWithParam<Animation> {};

void writePam(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba)
{
    testfiles::writeFile(path, "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                                   std::string(rgba.begin(), rgba.end()));
}

// The RGBA bytes of a PAM file dwebp wrote.
std::vector<std::uint8_t> pamPixels(const std::string& bytes)
{
    const std::size_t end = bytes.find("ENDHDR\n");
    if (end == std::string::npos)
        return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end()};
}

int run(const testfiles::ScratchDir& dir, const std::string& commands)
{
    return std::system(("cd '" + dir.path().string() + "' && { " + commands + "; } >/dev/null 2>&1").c_str());
}

TEST_P(WebpAnimations, GiveTheirFirstFrameOverBlack)
{
    const Animation& c = GetParam();
    testfiles::ScratchDir dir;
    std::vector<std::uint8_t> second = rgbaPicture();
    std::reverse(second.begin(), second.end());
    writePam(dir / "a.pam", rgbaPicture());
    writePam(dir / "b.pam", second);
    ASSERT_EQ(run(dir, c.make), 0) << "could not make the animation (Debian's webp package): " << c.make;
    ASSERT_EQ(run(dir, "webpmux -get frame 1 anim.webp -o first.webp && dwebp -pam first.webp -o first.pam"),
              0);
    const std::vector<std::uint8_t> frame = pamPixels(testfiles::readFile(dir / "first.pam"));
    ASSERT_EQ(frame.size(), std::size_t{kWidth} * kHeight * 4);
    const std::vector<std::uint32_t> frameColours = overBlack(frame.data(), std::size_t{kWidth} * kHeight);
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(c.canvasWidth) * c.canvasHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            expected[static_cast<std::size_t>(c.frameY + y) * c.canvasWidth + c.frameX + x] =
                frameColours[static_cast<std::size_t>(y) * kWidth + x];

    WebpReader reader(bytesOf(testfiles::readFile(dir / "anim.webp")));
    EXPECT_EQ(reader.width(), c.canvasWidth);
    EXPECT_EQ(reader.height(), c.canvasHeight);
    EXPECT_EQ(rowsource::readInPieces(reader, 4), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Webp, WebpAnimations,
    testing::Values(
        Animation{"Lossless", "img2webp -lossless a.pam b.pam -o anim.webp", kWidth, kHeight, 0, 0},
        Animation{"Lossy", "img2webp -lossy -q 70 a.pam b.pam -o anim.webp", kWidth, kHeight, 0, 0},
        Animation{"FirstFrameInsideTheCanvas",
                  "cwebp -quiet -lossless a.pam -o a.webp && cwebp -quiet -q 70 b.pam -o b.webp && "
                  "webpmux -frame a.webp +100+10+6 -frame b.webp +100+0+0 -loop 0 -o anim.webp",
                  kWidth + 10, kHeight + 6, 10, 6}),
    [](const testing::TestParamInfo<Animation>& row) { return std::string(row.param.name); });

// libwebp decodes a lossless picture into a buffer of its own beside ours
// (16 MB each here). Under every address-space limit from too little to
// plenty, a run either decodes, or runs out in our own buffer, or says that
// memory ran out: a sound file is never called corrupt.
TEST(WebpMemory, RunningOutIsNotCalledCorrupt)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    constexpr int kSide = 2000;
    std::uint8_t* out = nullptr;
    const std::vector<std::uint8_t> black(std::size_t{kSide} * kSide * 3, 0);
    const std::size_t size = WebPEncodeLosslessRGB(black.data(), kSide, kSide, kSide * 3, &out);
    const std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    ASSERT_GT(size, 0u);
    using memorylimit::Ending;
    const std::set<Ending> endings =
        memorylimit::endingsUnder(4u << 20, std::uint64_t{48} << 20, 1u << 20, [&] {
            WebpReader reader(bytesOf(bytes));
            std::vector<std::uint32_t> row(kSide);
            reader.readRow(0, 0, kSide, row.data());
        });
    EXPECT_EQ(endings, (std::set<Ending>{Ending::Decoded, Ending::NotEnoughMemory,
                                         Ending::NotEnoughMemoryWithFigure}));
}

} // namespace
