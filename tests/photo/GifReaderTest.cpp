// The GIF reader: pictures made here by ImageMagick and gifsicle decode to
// exactly their pixels, and to what netpbm's giftopnm makes of the same file
// laid on its screen; the transparent colour is black, interlaced rows come
// in their places, a frame is shown where it lies on its screen and cut to
// it; damaged and hostile files are refused.

#include "GifReader.h"
#include "Picture.h"

#include "ExternalTools.h"
#include "HostilePictures.h"
#include "MemoryLimit.h"
#include "RowSourceTesting.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using dotmosaic::GifReader;
using dotmosaic::PictureError;
using externaltools::mustRun;
using externaltools::Pixels;
using rowsource::bytesOf;

namespace {

const std::string kConvert = "/usr/bin/convert";
const std::string kGifsicle = "/usr/bin/gifsicle";
const std::string kGiftopnm = "/usr/bin/giftopnm";

// Noise in at most 200 colours, so that a GIF holds it exactly.
Pixels palettePicture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 200; ++i)
        colours.push_back(random() & 0xFFFFFF);
    Pixels picture{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        picture.pixels.push_back(colours[random() % colours.size()]);
    return picture;
}

std::string hexColour(std::uint32_t pixel)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", pixel & 0xFF, (pixel >> 8) & 0xFF,
                  (pixel >> 16) & 0xFF);
    return text;
}

// `picture` placed on a black screen of width x height at (left, top), cut to it.
Pixels onScreen(const Pixels& picture, int width, int height, int left, int top)
{
    Pixels screen{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0)};
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (left + x < width && top + y < height)
                screen.pixels[static_cast<std::size_t>(top + y) * width + left + x] =
                    picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
    return screen;
}

Pixels decode(const std::string& bytes)
{
    GifReader reader(bytesOf(bytes));
    return {reader.width(), reader.height(), rowsource::readAll(reader)};
}

std::string errorOf(const std::string& bytes)
{
    try {
        GifReader reader(bytesOf(bytes));
        rowsource::readEveryRow(reader);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

std::uint16_t little16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

void putLittle16(std::string& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// Where the first image descriptor of a GIF begins, and where that frame's
// image data ends (after its block terminator).
struct FrameBytes {
    std::size_t descriptor = 0;
    std::size_t end = 0;
};

FrameBytes firstFrame(const std::string& gif)
{
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(gif.at(at)); };
    std::size_t at = 13;
    if (byte(10) & 0x80)
        at += 3u << ((byte(10) & 7) + 1);
    const auto skipBlocks = [&] {
        while (byte(at) != 0)
            at += 1 + byte(at);
        ++at;
    };
    while (byte(at) == 0x21) {
        at += 2;
        skipBlocks();
    }
    if (byte(at) != 0x2C)
        throw std::runtime_error("no image descriptor");
    FrameBytes frame{at, 0};
    const std::uint8_t flags = byte(at + 9);
    at += 10;
    if (flags & 0x80)
        at += 3u << ((flags & 7) + 1);
    ++at; // the LZW code size
    skipBlocks();
    frame.end = at;
    return frame;
}

// giftopnm's first frame and its transparency, laid over black on a screen of
// the size the file declares, where the frame's descriptor places it: the
// reference decoder's picture as this reader shows it.
Pixels giftopnmOnScreen(const testfiles::ScratchDir& dir, const std::string& gif)
{
    testfiles::writeFile(dir / "ref.gif", gif);
    mustRun({kGiftopnm, "-alphaout=" + (dir / "ref-alpha.pgm").string(), (dir / "ref.gif").string()},
            dir / "ref.ppm");
    Pixels frame = externaltools::readPnm(testfiles::readFile(dir / "ref.ppm"));
    const Pixels alpha = externaltools::readPnm(testfiles::readFile(dir / "ref-alpha.pgm"));
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
        if ((alpha.pixels[i] & 0xFF) == 0)
            frame.pixels[i] = 0;
    const std::size_t descriptor = firstFrame(gif).descriptor;
    return onScreen(frame, little16(gif, 6), little16(gif, 8), little16(gif, descriptor + 1),
                    little16(gif, descriptor + 3));
}

struct GoodCase {
    const char* name;
    // Makes the GIF in the folder from source.ppm (and other.ppm), and says
    // what it must show.
    std::function<std::string(const testfiles::ScratchDir&, const Pixels& source, Pixels& expected)> make;
};

std::string made(const testfiles::ScratchDir& dir, std::vector<std::string> args)
{
    args.push_back((dir / "made.gif").string());
    mustRun(args);
    return testfiles::readFile(dir / "made.gif");
}

std::string src(const testfiles::ScratchDir& dir)
{
    return (dir / "source.ppm").string();
}

const GoodCase kGoodCases[] = {
    {"plain",
     [](const auto& dir, const Pixels& source, Pixels& expected) {
         expected = source;
         return made(dir, {kConvert, src(dir)});
     }},
    {"interlaced",
     [](const auto& dir, const Pixels& source, Pixels& expected) {
         expected = source;
         return made(dir, {kConvert, src(dir), "-interlace", "GIF"});
     }},
    {"transparent colour",
     [](const auto& dir, const Pixels& source, Pixels& expected) {
         expected = source;
         for (std::uint32_t& pixel : expected.pixels)
             if (pixel == source.pixels[0])
                 pixel = 0;
         return made(dir, {kConvert, src(dir), "-transparent", hexColour(source.pixels[0])});
     }},
    {"animation, first frame",
     [](const auto& dir, const Pixels& source, Pixels& expected) {
         expected = source;
         return made(dir, {kConvert, src(dir), (dir / "other.ppm").string()});
     }},
    {"frame placed on a larger screen",
     [](const auto& dir, const Pixels& source, Pixels& expected) {
         expected = onScreen(source, source.width + 13, source.height + 9, 5, 7);
         const std::string plain = made(dir, {kConvert, src(dir)});
         testfiles::writeFile(dir / "plain.gif", plain);
         mustRun({kGifsicle, "-S",
                  std::to_string(source.width + 13) + "x" + std::to_string(source.height + 9), "-p", "5,7",
                  (dir / "plain.gif").string()},
                 dir / "made.gif");
         return testfiles::readFile(dir / "made.gif");
     }},
    {"interlaced, placed, transparent",
     [](const auto& dir, const Pixels& source, Pixels& expected) {
         Pixels keyed = source;
         for (std::uint32_t& pixel : keyed.pixels)
             if (pixel == source.pixels[1])
                 pixel = 0;
         expected = onScreen(keyed, source.width + 4, source.height + 3, 3, 2);
         const std::string plain = made(dir, {kConvert, src(dir)});
         testfiles::writeFile(dir / "plain.gif", plain);
         mustRun({kGifsicle, "-i", "-t", hexColour(source.pixels[1]), "-S",
                  std::to_string(source.width + 4) + "x" + std::to_string(source.height + 3), "-p", "3,2",
                  (dir / "plain.gif").string()},
                 dir / "made.gif");
         return testfiles::readFile(dir / "made.gif");
     }},
};

class GifGood : public testing::TestWithParam<GoodCase> {};

TEST_P(GifGood, DecodesToItsPixelsAndToWhatGiftopnmShows)
{
    const testfiles::ScratchDir dir;
    const Pixels source = palettePicture(37, 23, 11);
    Pixels other = palettePicture(37, 23, 12);
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(source));
    testfiles::writeFile(dir / "other.ppm", externaltools::ppm(other));
    Pixels expected;
    const std::string gif = GetParam().make(dir, source, expected);

    const Pixels decoded = decode(gif);
    ASSERT_EQ(decoded.width, expected.width);
    ASSERT_EQ(decoded.height, expected.height);
    EXPECT_EQ(decoded.pixels, expected.pixels);
    EXPECT_EQ(decoded.pixels, giftopnmOnScreen(dir, gif).pixels);
    // In pieces of a row, as the page writer may ask.
    GifReader pieces(bytesOf(gif));
    EXPECT_EQ(rowsource::readInPieces(pieces, 6), expected.pixels);

    // Cut anywhere before its frame's data ends, the file is refused; cut
    // after it (later frames, the trailer), the first frame is whole.
    const std::size_t frameEnd = firstFrame(gif).end;
    for (std::size_t size = 0; size < gif.size(); ++size) {
        const std::string cut = gif.substr(0, size);
        if (size < frameEnd) {
            const std::string message = errorOf(cut);
            ASSERT_EQ(message.rfind("GIF data is corrupt: ", 0), 0u) << message << " when cut to " << size;
        } else {
            ASSERT_EQ(decode(cut).pixels, expected.pixels) << "cut to " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gif, GifGood, testing::ValuesIn(kGoodCases), [](const auto& param) {
    std::string name;
    for (const char c : std::string(param.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
});

// Interlaced pictures of every height up to two full passes and beyond: each
// row lands in its place.
TEST(GifInterlace, EveryHeightKeepsItsRowsInPlace)
{
    const testfiles::ScratchDir dir;
    for (const int height : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33}) {
        const Pixels source = palettePicture(5, height, static_cast<unsigned>(height));
        testfiles::writeFile(dir / "source.ppm", externaltools::ppm(source));
        // gifsicle interlaces: ImageMagick 6 misplaces rows of pictures under 5 rows high.
        testfiles::writeFile(dir / "plain.gif", made(dir, {kConvert, src(dir)}));
        mustRun({kGifsicle, "-i", (dir / "plain.gif").string()}, dir / "made.gif");
        const std::string gif = testfiles::readFile(dir / "made.gif");
        ASSERT_NE(static_cast<std::uint8_t>(gif[firstFrame(gif).descriptor + 9]) & 0x40, 0)
            << "not interlaced";
        EXPECT_EQ(decode(gif).pixels, source.pixels) << height << " rows";
        EXPECT_EQ(decode(gif).pixels, giftopnmOnScreen(dir, gif).pixels) << height << " rows";
    }
}

// A frame whose descriptor lies partly or wholly outside its screen is shown
// cut to the screen; a screen of no size takes the frame's.
TEST(GifFrameOutsideScreen, IsCutToTheScreen)
{
    const testfiles::ScratchDir dir;
    const Pixels source = palettePicture(37, 23, 5);
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(source));
    for (const bool interlaced : {false, true}) {
        std::vector<std::string> args{kConvert, src(dir)};
        if (interlaced)
            args.insert(args.end(), {"-interlace", "GIF"});
        const std::string gif = made(dir, args);
        const std::size_t at = firstFrame(gif).descriptor;
        struct Placed {
            int left, top, screenWidth, screenHeight;
        };
        for (const Placed placed :
             {Placed{30, 0, 37, 23}, Placed{0, 20, 37, 23}, Placed{30, 19, 37, 23}, Placed{40000, 0, 37, 23},
              Placed{0, 65535, 37, 23}, Placed{0, 0, 10, 4}, Placed{65535, 65535, 1, 1}}) {
            std::string moved = gif;
            putLittle16(moved, 6, static_cast<unsigned>(placed.screenWidth));
            putLittle16(moved, 8, static_cast<unsigned>(placed.screenHeight));
            putLittle16(moved, at + 1, static_cast<unsigned>(placed.left));
            putLittle16(moved, at + 3, static_cast<unsigned>(placed.top));
            const Pixels expected =
                onScreen(source, placed.screenWidth, placed.screenHeight, placed.left, placed.top);
            const Pixels decoded = decode(moved);
            ASSERT_EQ(decoded.width, placed.screenWidth);
            ASSERT_EQ(decoded.height, placed.screenHeight);
            EXPECT_EQ(decoded.pixels, expected.pixels)
                << "frame at " << placed.left << ", " << placed.top << (interlaced ? ", interlaced" : "");
        }
        std::string noScreen = gif;
        putLittle16(noScreen, 6, 0);
        putLittle16(noScreen, 8, 0);
        putLittle16(noScreen, at + 1, 9);
        EXPECT_EQ(decode(noScreen).pixels, source.pixels);
    }
}

TEST(GifHostile, IsRefusedBeforeAnythingIsAllocatedForIt)
{
    const testfiles::ScratchDir dir;
    const Pixels source = palettePicture(37, 23, 3);
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(source));
    const std::string gif = made(dir, {kConvert, src(dir)});
    const std::string interlaced = made(dir, {kConvert, src(dir), "-interlace", "GIF"});
    const std::size_t at = firstFrame(gif).descriptor;
    const auto patched = [](std::string bytes, std::size_t where, unsigned a, unsigned b) {
        putLittle16(bytes, where, a);
        putLittle16(bytes, where + 2, b);
        return bytes;
    };
    const std::string screenOnly = std::string("GIF89a\x05\0\x04\0\0\0\0", 13);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "GIF data is corrupt: the file is empty"},
        {"signature alone", "GIF89a", "GIF data is corrupt: the data ends early"},
        {"no image", screenOnly + ";", "GIF data is corrupt: the file holds no image"},
        {"unknown block", screenOnly + "\x42", "GIF data is corrupt: Wrong record type detected"},
        {"not a GIF", "PNG, not a GIF", "GIF data is corrupt: Data is not in GIF format"},
        {"huge screen", patched(gif, 6, 65535, 65535),
         "GIF image is too large (65535 x 65535 pixels; the limit is 400000000)"},
        {"huge frame", patched(gif, at + 5, 65535, 65535),
         "GIF image is too large (65535 x 65535 pixels; the limit is 400000000)"},
        {"large frame, little data", patched(gif, at + 5, 20000, 20000),
         "GIF data is corrupt: the image data is too short for the frame's size"},
        {"large interlaced frame, little data", patched(interlaced, at + 5, 20000, 20000),
         "GIF data is corrupt: the image data is too short for the frame's size"},
        {"no size", patched(patched(gif, 6, 0, 0), at + 5, 0, 23),
         "GIF data is corrupt: the image is 0 x 23 pixels"},
        {"frame taller than its data", patched(gif, at + 5, 37, 24),
         "GIF data is corrupt: Image EOF detected before image complete"},
        // 20000 x 20000 interlaced: 98 KB cannot hold 400000000 pixels at
        // LZW's best, and a file that could holds two rows before its data
        // ends (the rest a comment): neither is given the 200 MB of even rows
        // it declares.
        {"interlaced frame larger than its data can hold",
         testfiles::gifOfZeros(20000, 20000, true, 87000).substr(0, 98000),
         "GIF data is corrupt: the image data is too short for the frame's size"},
        {"interlaced frame whose data ends after two rows",
         testfiles::gifOfZeros(20000, 20000, true, 40000, 160000),
         "GIF data is corrupt: Image EOF detected before image complete"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.bytes), c.message) << c.name;
        // Whatever the header declares, the refusal takes no more memory than
        // the file and giflib's own state.
        if (!kAddressSanitizer) {
            const int status = memorylimit::withinMemory(
                std::uint64_t{16} << 20, [&] { return errorOf(c.bytes) == c.message ? 0 : 1; });
            EXPECT_EQ(status, 0) << c.name << " within 16 MiB";
        }
    }
}

} // namespace
