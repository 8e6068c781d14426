// The TIFF reader: pictures made here by ImageMagick and tiffcp, in each
// common compression, photometric kind and layout, decode to what libtiff's
// tiff2rgba makes of them (alpha over black), and the lossless ones to
// exactly their pixels; damaged and hostile files are refused, and their
// declared sizes allocate nothing.

#include "Picture.h"
#include "TiffReader.h"

#include "ExternalTools.h"
#include "HostilePictures.h"
#include "MemoryLimit.h"
#include "ResizedSource.h"
#include "RowSourceTesting.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>

using dotmosaic::PictureError;
using dotmosaic::TiffReader;
using externaltools::mustRun;
using externaltools::Pixels;
using rowsource::bytesOf;

namespace {

const std::string kConvert = "/usr/bin/convert";
const std::string kTiffcp = "/usr/bin/tiffcp";
const std::string kTiffset = "/usr/bin/tiffset";
const std::string kTiff2rgba = "/usr/bin/tiff2rgba";

constexpr int kWidth = 41;
constexpr int kHeight = 29;

// Noise in at most 200 colours (so that a palette holds it exactly), with a
// gradient under it so that grey and JPEG have something to keep.
Pixels sourcePicture(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 200; ++i)
        colours.push_back(random() & 0xFFFFFF);
    Pixels picture{kWidth, kHeight, {}};
    for (int i = 0; i < kWidth * kHeight; ++i)
        picture.pixels.push_back(colours[random() % colours.size()]);
    return picture;
}

Pixels decode(const std::string& bytes)
{
    TiffReader reader(bytesOf(bytes));
    return {reader.width(), reader.height(), rowsource::readAll(reader)};
}

std::string errorOf(const std::string& bytes)
{
    try {
        TiffReader reader(bytesOf(bytes));
        rowsource::readEveryRow(reader);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

// tiff2rgba's picture of `tiff`, uncompressed, its samples read as stored:
// RGB with alpha premultiplied, as over black.
Pixels tiff2rgba(const testfiles::ScratchDir& dir, const std::string& tiff)
{
    testfiles::writeFile(dir / "ref-in.tif", tiff);
    mustRun({kTiff2rgba, "-c", "none", (dir / "ref-in.tif").string(), (dir / "ref.tif").string()});
    TIFF* tif = TIFFOpen((dir / "ref.tif").c_str(), "r");
    if (tif == nullptr)
        throw std::runtime_error("tiff2rgba wrote no TIFF");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    Pixels out{static_cast<int>(width), static_cast<int>(height), {}};
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y) < 0)
            throw std::runtime_error("tiff2rgba's row cannot be read");
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = line.data() + x * samples;
            out.pixels.push_back(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16);
        }
    }
    TIFFClose(tif);
    return out;
}

struct GoodCase {
    const char* name;
    std::vector<std::string> convert; // arguments between source.ppm and made.tif
    std::vector<std::string> tiffcp;  // then through tiffcp with these, if any
    // What the pixels must be besides tiff2rgba's: exactly the source, shown
    // as the Orientation tag says, or only tiff2rgba's.
    enum Exact { Source, ReferenceOnly } exact;
    int orientation = 0; // set with tiffset afterwards, if not 0
};

const GoodCase kGoodCases[] = {
    {"uncompressed", {"-compress", "none"}, {}, GoodCase::Source},
    {"LZW", {"-compress", "lzw"}, {}, GoodCase::Source},
    {"deflate", {"-compress", "zip"}, {}, GoodCase::Source},
    {"PackBits", {"-compress", "rle"}, {}, GoodCase::Source},
    {"LZW with a predictor", {"-compress", "none"}, {"-c", "lzw:2"}, GoodCase::Source},
    {"16-bit RGB", {"-depth", "16", "-compress", "zip"}, {}, GoodCase::Source},
    {"palette", {"-type", "palette", "-compress", "lzw"}, {}, GoodCase::Source},
    {"planes apart", {"-interlace", "plane", "-compress", "lzw"}, {}, GoodCase::Source},
    {"strips of 3 rows", {"-compress", "none"}, {"-r", "3"}, GoodCase::Source},
    {"tiles of 16 x 16", {"-compress", "none"}, {"-t", "-w", "16", "-l", "16"}, GoodCase::Source},
    {"LZW tiles of 32 x 16 in planes",
     {"-compress", "none"},
     {"-c", "lzw", "-p", "separate", "-t", "-w", "32", "-l", "16"},
     GoodCase::Source},
    {"JPEG", {"-compress", "jpeg", "-quality", "90"}, {}, GoodCase::ReferenceOnly},
    {"JPEG in YCbCr, subsampled", {"-compress", "none"}, {"-c", "jpeg"}, GoodCase::ReferenceOnly},
    {"JPEG tiles",
     {"-compress", "none"},
     {"-c", "jpeg", "-t", "-w", "16", "-l", "16"},
     GoodCase::ReferenceOnly},
    {"grey", {"-colorspace", "gray", "-compress", "lzw"}, {}, GoodCase::ReferenceOnly},
    {"16-bit grey", {"-colorspace", "gray", "-depth", "16", "-compress", "zip"}, {}, GoodCase::ReferenceOnly},
    {"bilevel, CCITT group 4", {"-monochrome", "-compress", "group4"}, {}, GoodCase::ReferenceOnly},
    {"bilevel, CCITT group 3", {"-monochrome", "-compress", "fax"}, {}, GoodCase::ReferenceOnly},
    {"CMYK", {"-colorspace", "cmyk", "-compress", "lzw"}, {}, GoodCase::ReferenceOnly},
    {"CIE L*a*b*", {"-colorspace", "lab", "-compress", "none"}, {}, GoodCase::ReferenceOnly},
    // Each orientation, set with tiffset, in strips, tiles, planes or one
    // strip: 5 to 8 swap width and height.
    {"upright, said so", {"-compress", "lzw"}, {"-r", "5"}, GoodCase::Source, ORIENTATION_TOPLEFT},
    {"mirrored", {"-compress", "lzw"}, {}, GoodCase::Source, ORIENTATION_TOPRIGHT},
    {"turned 180 degrees",
     {"-compress", "none"},
     {"-c", "zip", "-r", "3"},
     GoodCase::Source,
     ORIENTATION_BOTRIGHT},
    {"bottom up", {"-compress", "none"}, {"-r", "4"}, GoodCase::Source, ORIENTATION_BOTLEFT},
    {"bottom up, tiled",
     {"-compress", "none"},
     {"-t", "-w", "16", "-l", "16"},
     GoodCase::Source,
     ORIENTATION_BOTLEFT},
    {"transposed", {"-compress", "none"}, {"-c", "lzw", "-r", "4"}, GoodCase::Source, ORIENTATION_LEFTTOP},
    {"turned clockwise", {"-compress", "none"}, {"-r", "3"}, GoodCase::Source, ORIENTATION_RIGHTTOP},
    {"turned clockwise, tiled",
     {"-compress", "none"},
     {"-t", "-w", "16", "-l", "16"},
     GoodCase::Source,
     ORIENTATION_RIGHTTOP},
    {"transposed the other way, in planes",
     {"-interlace", "plane", "-compress", "lzw"},
     {},
     GoodCase::Source,
     ORIENTATION_RIGHTBOT},
    {"turned anticlockwise, in one strip",
     {"-compress", "none"},
     {"-c", "zip", "-r", "1000"},
     GoodCase::Source,
     ORIENTATION_LEFTBOT},
    {"turned anticlockwise, JPEG tiles",
     {"-compress", "none"},
     {"-c", "jpeg", "-t", "-w", "16", "-l", "16"},
     GoodCase::ReferenceOnly,
     ORIENTATION_LEFTBOT},
};

std::string made(const testfiles::ScratchDir& dir, const GoodCase& c)
{
    std::vector<std::string> args{kConvert, (dir / "source.ppm").string()};
    args.insert(args.end(), c.convert.begin(), c.convert.end());
    args.push_back((dir / "made.tif").string());
    mustRun(args);
    std::string name = "made.tif";
    if (!c.tiffcp.empty()) {
        std::vector<std::string> copy{kTiffcp};
        copy.insert(copy.end(), c.tiffcp.begin(), c.tiffcp.end());
        copy.insert(copy.end(), {(dir / "made.tif").string(), (dir / "copied.tif").string()});
        mustRun(copy);
        name = "copied.tif";
    }
    if (c.orientation != 0)
        mustRun({kTiffset, "-s", "274", std::to_string(c.orientation), (dir / name).string()});
    return testfiles::readFile(dir / name);
}

class TiffGood : public testing::TestWithParam<GoodCase> {};

TEST_P(TiffGood, DecodesAsTiff2rgbaAndLosslessToItsPixels)
{
    const testfiles::ScratchDir dir;
    const Pixels source = sourcePicture(17);
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(source));
    const GoodCase& c = GetParam();
    const std::string tiff = made(dir, c);

    const Pixels decoded = decode(tiff);
    const int orientation = c.orientation == 0 ? 1 : c.orientation;
    const bool transposed = orientation >= 5;
    ASSERT_EQ(decoded.width, transposed ? kHeight : kWidth);
    ASSERT_EQ(decoded.height, transposed ? kWidth : kHeight);
    const dotmosaic::PictureHeader header = TiffReader(bytesOf(tiff)).header();
    EXPECT_EQ(header.orientation, orientation);
    EXPECT_EQ(header.width, decoded.width);
    EXPECT_EQ(header.height, decoded.height);
    EXPECT_FALSE(header.alpha);
    // tiff2rgba shows a transposed page untransposed, as its kin 1 to 4: it
    // is compared as the file stores it, the orientation set back to 1.
    std::string untransposed = tiff;
    if (transposed) {
        testfiles::writeFile(dir / "untransposed.tif", tiff);
        mustRun({kTiffset, "-s", "274", "1", (dir / "untransposed.tif").string()});
        untransposed = testfiles::readFile(dir / "untransposed.tif");
    }
    const Pixels reference = tiff2rgba(dir, untransposed);
    ASSERT_EQ(reference.pixels.size(), decoded.pixels.size());
    EXPECT_LE(rowsource::largestDifference(transposed ? rowsource::shownAs(orientation, reference.pixels,
                                                                           reference.width, reference.height)
                                                      : reference.pixels,
                                           decoded.pixels),
              1);
    if (c.exact == GoodCase::Source) {
        EXPECT_EQ(decoded.pixels, rowsource::shownAs(orientation, source.pixels, kWidth, kHeight));
    }
    TiffReader pieces(bytesOf(tiff));
    EXPECT_EQ(rowsource::readInPieces(pieces, 6), decoded.pixels);
}

// Shrunk (as --width shrinks it), a page gives the dots of its picture as
// shown resized: a transposed one is resized from its stored rows, a piece
// at a time, and its small page turned after. Sizes that shrink along one
// axis, both, or keep one.
TEST_P(TiffGood, ShrunkGivesThePictureAsShownResized)
{
    const testfiles::ScratchDir dir;
    const Pixels source = sourcePicture(17);
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(source));
    const GoodCase& c = GetParam();
    const std::string tiff = made(dir, c);
    const int orientation = c.orientation == 0 ? 1 : c.orientation;
    const Pixels decoded = decode(tiff);
    const std::vector<std::uint32_t> shown =
        c.exact == GoodCase::Source ? rowsource::shownAs(orientation, source.pixels, kWidth, kHeight)
                                    : decoded.pixels;
    const int w = decoded.width;
    const int h = decoded.height;
    for (const auto& [tw, th] :
         {std::pair{5, 3}, std::pair{w, 7}, std::pair{4, h}, std::pair{w - 1, h - 2}}) {
        SCOPED_TRACE(testing::Message() << tw << " x " << th);
        rowsource::MemorySource upright(w, h, shown);
        dotmosaic::ResizedSource expected(upright, tw, th);
        TiffReader reader(bytesOf(tiff));
        dotmosaic::ResizedSource resized(reader, tw, th);
        EXPECT_EQ(rowsource::readInPieces(resized, 3), rowsource::readAll(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffGood, testing::ValuesIn(kGoodCases), [](const auto& param) {
    std::string name;
    for (const char c : std::string(param.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
});

// A transposed page that is shrunk holds a piece of its stored rows at a
// time, not the picture: a 2000 x 3000 page in strips of 16 rows, turned
// clockwise, is shrunk to 300 x 200 within half of what the whole picture as
// shown takes (24 MB), in which reading it at its own size runs out.
TEST(TiffTransposed, ShrunkHoldsAPieceNotThePicture)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
    const testfiles::ScratchDir dir;
    mustRun({kConvert, "-size", "2000x3000", "gradient:red-blue", "-compress", "none",
             (dir / "made.tif").string()});
    mustRun({kTiffcp, "-c", "lzw", "-r", "16", (dir / "made.tif").string(), (dir / "strips.tif").string()});
    mustRun({kTiffset, "-s", "274", std::to_string(ORIENTATION_RIGHTTOP), (dir / "strips.tif").string()});
    const std::string tiff = testfiles::readFile(dir / "strips.tif");
    {
        TiffReader reader(bytesOf(tiff));
        ASSERT_EQ(reader.width(), 3000);
        ASSERT_EQ(reader.height(), 2000);
    }
    const std::uint64_t whole = std::uint64_t{3000} * 2000 * 4;
    const auto shrink = [&](int width, int height) {
        TiffReader reader(bytesOf(tiff));
        dotmosaic::ResizedSource resized(reader, width, height);
        std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y)
            resized.readRow(y, 0, width, row.data());
        // The page is red on the right (the stored top) and blue on the left.
        return (row.back() & 0xFF) > 0xF0 && (row.front() >> 16) > 0xF0 ? 0 : 2;
    };
    EXPECT_EQ(memorylimit::withinMemory(whole / 2, [&] { return shrink(300, 200); }), 0);
    const int atOwnSize = memorylimit::withinMemory(whole / 2, [&] {
        try {
            shrink(3000, 2000);
        } catch (const PictureError& error) {
            return std::string(error.what()).rfind("Not enough memory", 0) == 0 ? 1 : 3;
        }
        return 0;
    });
    EXPECT_EQ(atOwnSize, 1);
}

// Under every address-space limit from little to enough, a sound picture
// decodes or runs out of memory in the one wording, whichever allocation
// fails, libtiff's own or ours: never "corrupt".
TEST(TiffMemory, RunningOutIsNotCalledCorrupt)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
    const testfiles::ScratchDir dir;
    mustRun({kConvert, "-size", "1200x900", "gradient:red-blue", "-compress", "none",
             (dir / "made.tif").string()});
    mustRun({kTiffcp, "-c", "lzw", "-r", "900", (dir / "made.tif").string(), (dir / "strip.tif").string()});
    mustRun({kTiffcp, "-c", "zip", "-t", "-w", "512", "-l", "512", (dir / "made.tif").string(),
             (dir / "tiles.tif").string()});
    using memorylimit::Ending;
    for (const char* name : {"strip.tif", "tiles.tif"}) {
        const std::string tiff = testfiles::readFile(dir / name);
        const std::set<Ending> endings =
            memorylimit::endingsUnder(512u << 10, std::uint64_t{24} << 20, 512u << 10, [&] {
                TiffReader reader(bytesOf(tiff));
                rowsource::readEveryRow(reader);
            });
        EXPECT_EQ(endings.count(Ending::OtherMessage), 0u) << name;
        EXPECT_EQ(endings.count(Ending::Decoded), 1u) << name;
    }
}

// Alpha, unassociated as ImageMagick writes it, is laid over black: each
// channel c * a / 255 to within a level (libtiff rounds halves down).
TEST(TiffAlpha, IsLaidOverBlack)
{
    const testfiles::ScratchDir dir;
    std::mt19937 random(9);
    std::string pam = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        std::uint8_t rgba[4];
        for (std::uint8_t& v : rgba)
            v = static_cast<std::uint8_t>(random());
        rgba[3] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : rgba[3];
        pam.append(reinterpret_cast<const char*>(rgba), 4);
        std::uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c)
            pixel |= static_cast<std::uint32_t>((2 * rgba[c] * rgba[3] + 255) / 510) << (8 * c);
        expected.push_back(pixel);
    }
    testfiles::writeFile(dir / "source.pam", pam);
    mustRun({kConvert, (dir / "source.pam").string(), "-compress", "lzw", (dir / "alpha.tif").string()});
    const std::string tiff = testfiles::readFile(dir / "alpha.tif");
    EXPECT_TRUE(dotmosaic::TiffReader(rowsource::bytesOf(tiff)).header().alpha);
    const Pixels decoded = decode(tiff);
    EXPECT_LE(rowsource::largestDifference(decoded.pixels, expected), 1);
    EXPECT_EQ(decoded.pixels[0], 0u);
    EXPECT_EQ(decoded.pixels[1], expected[1]);
    EXPECT_LE(rowsource::largestDifference(decoded.pixels, tiff2rgba(dir, tiff).pixels), 1);
}

TEST(TiffPages, TheFirstIsShown)
{
    const testfiles::ScratchDir dir;
    const Pixels first = sourcePicture(1);
    const Pixels second = sourcePicture(2);
    testfiles::writeFile(dir / "first.ppm", externaltools::ppm(first));
    testfiles::writeFile(dir / "second.ppm", externaltools::ppm(second));
    mustRun({kConvert, (dir / "first.ppm").string(), (dir / "second.ppm").string(), "-compress", "lzw",
             (dir / "pages.tif").string()});
    EXPECT_EQ(decode(testfiles::readFile(dir / "pages.tif")).pixels, first.pixels);
}

// An embedded ICC profile is handed over as stored, for a colour conversion.
TEST(TiffColourProfile, IsHandedOverAsStored)
{
    const testfiles::ScratchDir dir;
    const std::string profile = "not a real profile, only its bytes";
    TIFF* tif = TIFFOpen((dir / "icc.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
    std::uint8_t row[6] = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0), 1);
    TIFFClose(tif);
    TiffReader reader(bytesOf(testfiles::readFile(dir / "icc.tif")));
    EXPECT_EQ(std::string(reader.iccProfile().begin(), reader.iccProfile().end()), profile);
    EXPECT_EQ(rowsource::readAll(reader), (std::vector<std::uint32_t>{0x1E140A, 0x3C3228}));

    const testfiles::ScratchDir plain;
    testfiles::writeFile(plain / "source.ppm", externaltools::ppm(sourcePicture(3)));
    mustRun({kConvert, (plain / "source.ppm").string(), "-strip", (plain / "plain.tif").string()});
    EXPECT_TRUE(TiffReader(bytesOf(testfiles::readFile(plain / "plain.tif"))).iccProfile().empty());
}

// The directory's entries of a little-endian TIFF: where each tag's entry is.
std::size_t entryOf(const std::string& tiff, std::uint16_t tag)
{
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(tiff.at(at)) |
                                          static_cast<std::uint8_t>(tiff.at(at + 1)) << 8);
    };
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16;
    };
    if (tiff.compare(0, 2, "II") != 0)
        throw std::runtime_error("not little-endian");
    const std::size_t directory = u32(4);
    const std::size_t count = u16(directory);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = directory + 2 + 12 * i;
        if (u16(at) == tag)
            return at;
    }
    throw std::runtime_error("no tag " + std::to_string(tag));
}

// Sets a tag's one value, as a LONG.
std::string withLong(std::string tiff, std::uint16_t tag, std::uint32_t value)
{
    const std::size_t at = entryOf(tiff, tag);
    const char entry[10] = {4,
                            0,
                            1,
                            0,
                            0,
                            0,
                            static_cast<char>(value & 0xFF),
                            static_cast<char>((value >> 8) & 0xFF),
                            static_cast<char>((value >> 16) & 0xFF),
                            static_cast<char>(value >> 24)};
    tiff.replace(at + 2, 10, entry, 10);
    return tiff;
}

std::string madeWith(const testfiles::ScratchDir& dir, std::vector<std::string> convert,
                     std::vector<std::string> tiffcp = {})
{
    return made(dir, GoodCase{"", std::move(convert), std::move(tiffcp), GoodCase::ReferenceOnly});
}

TEST(TiffHostile, IsRefusedAndAllocatesNothingItsTablesDeclare)
{
    const testfiles::ScratchDir dir;
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(sourcePicture(23)));
    const std::string oneStrip = madeWith(dir, {"-compress", "none"}, {"-r", "1000"});
    const std::string tiled = madeWith(dir, {"-compress", "none"}, {"-t", "-w", "16", "-l", "16"});
    const std::string lzw = madeWith(dir, {"-compress", "lzw"}, {"-r", "1000"});
    struct Case {
        const char* name;
        std::string bytes;
        const char* message; // the whole message, or its start when it ends in ": "
    };
    const Case cases[] = {
        {"empty", "", "TIFF data is corrupt: the file is empty"},
        {"header alone", std::string("II\x2A\0", 4), "TIFF data is corrupt: "},
        {"directory past the end", std::string("II\x2A\0\xFF\xFF\0\0", 8), "TIFF data is corrupt: "},
        {"huge size", withLong(withLong(oneStrip, TIFFTAG_IMAGEWIDTH, 100000), TIFFTAG_IMAGELENGTH, 100000),
         "TIFF image is too large (100000 x 100000 pixels; the limit is 400000000)"},
        {"no size", withLong(oneStrip, TIFFTAG_IMAGEWIDTH, 0), "TIFF data is corrupt: "},
        // libtiff sizes a single uncompressed strip from the picture instead.
        {"strip claims more than the file holds", withLong(oneStrip, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0),
         "(no error)"},
        {"compressed strip claims more than the file holds",
         withLong(lzw, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0), "TIFF data is corrupt: "},
        {"strip past the end", withLong(oneStrip, TIFFTAG_STRIPOFFSETS, 0x7FFFFFF0),
         "TIFF data is corrupt: "},
        {"huge tiles", withLong(withLong(tiled, TIFFTAG_TILEWIDTH, 1u << 20), TIFFTAG_TILELENGTH, 1u << 20),
         "TIFF data is corrupt: "},
        {"huge rows per strip", withLong(oneStrip, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFF0),
         "TIFF data is corrupt: "},
        {"photometric without its compression", withLong(oneStrip, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGL),
         "Unsupported TIFF format: "},
        {"unknown compression", withLong(oneStrip, TIFFTAG_COMPRESSION, 8193),
         "Unsupported TIFF format: compression 8193 cannot be decoded"},
        // 20000 x 20000 pixels declared in a few hundred bytes: refused from
        // what the piece's data can give, before its 400 MB are allocated.
        {"one strip declaring 400000000 pixels", testfiles::tiffDeclaringOneStrip(COMPRESSION_NONE),
         "TIFF data is corrupt: the data ends early"},
        {"one deflate strip declaring 400000000 pixels",
         testfiles::tiffDeclaringOneStrip(COMPRESSION_ADOBE_DEFLATE),
         "TIFF data is corrupt: the data ends early"},
        {"one deflate tile declaring 400000000 pixels", testfiles::tiffDeclaringOneTile(),
         "TIFF data is corrupt: the data ends early"},
        {"one uncompressed tile declaring 400000000 pixels",
         testfiles::tiffDeclaringOneTile(COMPRESSION_NONE), "TIFF data is corrupt: the data ends early"},
        {"one turned deflate strip declaring 400000000 pixels",
         testfiles::tiffDeclaringOneStrip(COMPRESSION_ADOBE_DEFLATE, ORIENTATION_RIGHTTOP),
         "TIFF data is corrupt: the data ends early"},
        // Their decoders make up what a short strip leaves out: a page of
        // 400000000 pixels from 500 bytes, were it not refused.
        {"one JPEG strip declaring 400000000 pixels", testfiles::tiffDeclaringOneJpegStrip(),
         "TIFF data is corrupt: the data ends early"},
        {"one fax strip declaring 400000000 pixels", testfiles::tiffDeclaringOneFaxStrip(),
         "TIFF data is corrupt: the data ends early"},
    };
    for (const Case& c : cases) {
        const std::string message = errorOf(c.bytes);
        const std::string want = c.message;
        if (want.size() > 2 && want.compare(want.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(message.rfind(want, 0), 0u) << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, want) << c.name;
        }
        if (want == "(no error)") {
            EXPECT_EQ(decode(c.bytes).pixels, decode(oneStrip).pixels) << c.name;
        }
        // Whatever the tables claim, a refusal takes no more memory than the
        // picture they describe: 41 x 29 pixels, and libtiff's own state.
        if (!kAddressSanitizer && want != "(no error)") {
            const int status = memorylimit::withinMemory(std::uint64_t{24} << 20,
                                                         [&] { return errorOf(c.bytes) == message ? 0 : 1; });
            EXPECT_EQ(status, 0) << c.name << " within 24 MiB";
        }
    }
}

// Cut anywhere, a file is refused as ending early (not in libtiff's words for
// the part it then misses), or (cut only after all it needs) shows its whole
// picture: never a part of one.
TEST(TiffCut, IsRefusedOrWhole)
{
    const testfiles::ScratchDir dir;
    testfiles::writeFile(dir / "source.ppm", externaltools::ppm(sourcePicture(29)));
    for (const auto& layout : {std::vector<std::string>{"-c", "lzw", "-r", "5"},
                               std::vector<std::string>{"-c", "zip", "-t", "-w", "16", "-l", "16"}}) {
        const std::string tiff = madeWith(dir, {"-compress", "none"}, layout);
        const std::vector<std::uint32_t> whole = decode(tiff).pixels;
        // From one byte on: the empty file is refused as empty (above).
        for (std::size_t size = 1; size < tiff.size(); ++size) {
            const std::string message = errorOf(tiff.substr(0, size));
            if (message == "(no error)") {
                ASSERT_EQ(decode(tiff.substr(0, size)).pixels, whole) << "cut to " << size;
                continue;
            }
            ASSERT_EQ(message, "TIFF data is corrupt: the data ends early") << "when cut to " << size;
        }
    }
}

} // namespace
