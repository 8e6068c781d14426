// Embedded colour profiles: JPEG, PNG, WebP, TIFF, HEIC and AVIF pictures
// tagged with a profile (made here with Little CMS and attached by
// ImageMagick, heif-enc or avifenc, or written by hand) come out in sRGB within 2 levels of what lcms2's own
// tificc makes of the same pixels; CMYK and YCCK JPEGs within 2 of Pillow; an sRGB profile, no profile,
// keeping the stored colours and every damaged profile leave the values the file stores.

#include "ColourProfile.h"
#include "ColourStage.h"
#include "HeifReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "TiffReader.h"
#include "WebpReader.h"

#include "IccProfiles.h"
#include "JpegWriter.h"
#include "RowSourceTesting.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

using dotmosaic::ColourProfile;
using dotmosaic::HeifReader;
using dotmosaic::JpegReader;
using dotmosaic::PngReader;
using dotmosaic::RowSource;
using dotmosaic::TiffReader;
using dotmosaic::WebpReader;
using rowsource::bytesOf;
using rowsource::largestDifference;
using rowsource::readAll;
using testfiles::adobeRgb;
using testfiles::cmykProfile;
using testfiles::grey18;
using testfiles::jpegWithProfile;
using testfiles::readFile;
using testfiles::saved;
using testfiles::ScratchDir;
using testfiles::sRgb;
using testfiles::writeFile;

namespace {

constexpr int kWidth = 61;
constexpr int kHeight = 37;

// Colours of every kind: noise, with saturated and grey rows.
std::vector<std::uint32_t> picture()
{
    std::mt19937 random(11);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t v = static_cast<std::uint32_t>(x * 255 / (kWidth - 1));
            if (y % 6 == 0)
                pixels.push_back(v | v << 8 | v << 16);
            else if (y % 6 == 1)
                pixels.push_back(v << (8 * (x % 3)));
            else
                pixels.push_back(random() & 0x00FFFFFFu);
        }
    return pixels;
}

std::string ppm(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (const std::uint32_t p : pixels) {
        out.push_back(static_cast<char>(p & 0xFF));
        out.push_back(static_cast<char>((p >> 8) & 0xFF));
        out.push_back(static_cast<char>((p >> 16) & 0xFF));
    }
    return out;
}

// The pixels of a binary PPM (P6, 8 bits).
std::vector<std::uint32_t> readPpm(const std::filesystem::path& path)
{
    const std::string bytes = readFile(path);
    std::istringstream in(bytes);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    if (magic != "P6" || maximum != 255)
        throw std::runtime_error("not an 8-bit P6 file: " + path.string());
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    std::vector<std::uint32_t> pixels;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + start + 3 * i);
        pixels.push_back(p[0] | p[1] << 8 | p[2] << 16);
    }
    return pixels;
}

void run(const std::string& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

std::vector<std::uint32_t> decoded(RowSource&& reader)
{
    return readAll(reader);
}

std::vector<std::uint32_t> storedColours(RowSource&& reader)
{
    dotmosaic::DecodeOptions options;
    options.keepStoredColours = true;
    reader.setDecodeOptions(options);
    return readAll(reader);
}

// What lcms2's tificc makes of `pixels` in the colours of `profile`.
std::vector<std::uint32_t> tificc(const ScratchDir& dir, const std::vector<std::uint32_t>& pixels,
                                  const std::string& profile, bool grey = false)
{
    writeFile(dir / "reference.ppm", ppm(kWidth, kHeight, pixels));
    writeFile(dir / "reference.icc", profile);
    const std::string folder = dir.path().string() + "/";
    run("/usr/bin/convert " + folder + "reference.ppm " + (grey ? "-colorspace Gray -type Grayscale " : "") +
        "-profile " + folder + "reference.icc -compress none " + folder + "reference-in.tif");
    run("tificc -t 0 -i" + folder + "reference.icc " + folder + "reference-in.tif " + folder +
        "reference-out.tif");
    run("/usr/bin/convert " + folder + "reference-out.tif -strip " + folder + "reference-out.ppm");
    return readPpm(dir / "reference-out.ppm");
}

// `pixels` written by ImageMagick as `file` (its extension says the format)
// with `profile` attached, unconverted.
std::string tagged(const ScratchDir& dir, const std::vector<std::uint32_t>& pixels,
                   const std::string& profile, const std::string& file, const std::string& options = "")
{
    writeFile(dir / "plain.ppm", ppm(kWidth, kHeight, pixels));
    writeFile(dir / "tag.icc", profile);
    const std::string folder = dir.path().string() + "/";
    run("/usr/bin/convert " + folder + "plain.ppm " + options + " -profile " + folder + "tag.icc " + folder +
        file);
    return readFile(dir / file);
}

// A lossless WebP of `pixels` in the extended layout, with an ICCP chunk of
// `profile`; with `alpha` (a value a pixel), transparent too.
std::string webpWithProfile(const std::vector<std::uint32_t>& pixels, const std::string& profile,
                            const std::vector<std::uint8_t>& alpha = {})
{
    const int channels = alpha.empty() ? 3 : 4;
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<std::uint8_t>(pixels[i] >> (8 * c)));
        if (!alpha.empty())
            rgb.push_back(alpha[i]);
    }
    std::uint8_t* out = nullptr;
    const std::size_t size =
        alpha.empty() ? WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, kWidth * channels, &out)
                      : WebPEncodeLosslessRGBA(rgb.data(), kWidth, kHeight, kWidth * channels, &out);
    const std::string simple(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const auto le24 = [&](std::uint32_t v) { return le32(v).substr(0, 3); };
    // Flags: a profile (0x20), and alpha (0x10).
    std::string chunks = "VP8X" + le32(10) + std::string(1, alpha.empty() ? '\x20' : '\x30') +
                         std::string(3, '\0') + le24(kWidth - 1) + le24(kHeight - 1);
    chunks += "ICCP" + le32(static_cast<std::uint32_t>(profile.size())) + profile;
    if (profile.size() % 2 != 0)
        chunks.push_back('\0');
    chunks += simple.substr(12); // the VP8L chunk
    return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
}

std::string jpegOf(const std::vector<std::uint32_t>& pixels, const testfiles::JpegEncoding& how = {})
{
    return testfiles::encodeJpeg(kWidth, kHeight, pixels, how);
}

// Pillow's RGB of a picture file.
std::vector<std::uint32_t> pillow(const ScratchDir& dir, const std::string& file)
{
    const std::string folder = dir.path().string() + "/";
    run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
        folder + file + " " + folder + "pillow.ppm");
    return readPpm(dir / "pillow.ppm");
}

// --- RGB profiles against tificc ----------------------------------------

struct Tagged {
    const char* name;
    // The file, and its reader.
    std::function<std::string(const ScratchDir&)> file;
    std::function<std::unique_ptr<RowSource>(const std::string&)> open;
    bool grey = false;
};

std::unique_ptr<RowSource> openJpeg(const std::string& bytes)
{
    return std::make_unique<JpegReader>(bytesOf(bytes));
}
std::unique_ptr<RowSource> openPng(const std::string& bytes)
{
    return std::make_unique<PngReader>(bytesOf(bytes));
}
std::unique_ptr<RowSource> openWebp(const std::string& bytes)
{
    return std::make_unique<WebpReader>(bytesOf(bytes));
}
std::unique_ptr<RowSource> openTiff(const std::string& bytes)
{
    return std::make_unique<TiffReader>(bytesOf(bytes));
}
std::unique_ptr<RowSource> openHeif(const std::string& bytes)
{
    return std::make_unique<HeifReader>(bytesOf(bytes), "HEIC");
}

// `pixels` as a PNG written by ImageMagick (with `profile` attached unless
// it is empty), then encoded by `encoder` ("heif-enc", "avifenc" and their
// options), which takes the PNG's profile over.
std::string encodedFromPng(const ScratchDir& dir, const std::vector<std::uint32_t>& pixels,
                           const std::string& profile, const std::string& encoder, const std::string& file)
{
    const std::string folder = dir.path().string() + "/";
    if (profile.empty()) {
        writeFile(dir / "plain.ppm", ppm(kWidth, kHeight, pixels));
        run("/usr/bin/convert " + folder + "plain.ppm " + folder + "tagged.png");
    } else {
        tagged(dir, pixels, profile, "tagged.png");
    }
    run("cd " + folder + " && " + encoder + " tagged.png " + (encoder.starts_with("heif-enc") ? "-o " : "") +
        file);
    return readFile(dir / file);
}

class TaggedPictures : public testing::TestWithParam<Tagged> {};

TEST_P(TaggedPictures, ComeOutWithinTwoLevelsOfTificc)
{
    const ScratchDir dir;
    const std::string file = GetParam().file(dir);
    const std::string profile = GetParam().grey ? grey18() : adobeRgb();
    // The header, before any pixel is decoded, holds the profile as embedded.
    const dotmosaic::PictureHeader header = GetParam().open(file)->header();
    EXPECT_EQ(header.width, kWidth);
    EXPECT_EQ(header.height, kHeight);
    EXPECT_EQ(std::string(header.icc.begin(), header.icc.end()), profile);
    EXPECT_FALSE(header.alpha);
    std::vector<std::uint32_t> stored = storedColours(std::move(*GetParam().open(file)));
    const std::vector<std::uint32_t> ours = decoded(std::move(*GetParam().open(file)));
    const std::vector<std::uint32_t> reference = tificc(dir, stored, profile, GetParam().grey);
    EXPECT_LE(largestDifference(ours, reference), 2);
    // The profile did change the colours (in a wide space saturated ones
    // move by dozens of levels; grey 1.8 to sRGB by nearly 20).
    EXPECT_GT(largestDifference(ours, stored), 12);
}

INSTANTIATE_TEST_SUITE_P(
    Rgb, TaggedPictures,
    testing::Values(
        Tagged{"PngByImageMagick",
               [](const ScratchDir& dir) { return tagged(dir, picture(), adobeRgb(), "tagged.png"); },
               openPng},
        Tagged{"GreyPngByImageMagick",
               [](const ScratchDir& dir) {
                   return tagged(dir, picture(), grey18(), "tagged.png", "-colorspace Gray -type Grayscale");
               },
               openPng, true},
        Tagged{"JpegByImageMagick",
               [](const ScratchDir& dir) { return tagged(dir, picture(), adobeRgb(), "tagged.jpg"); },
               openJpeg},
        Tagged{"GreyJpeg",
               [](const ScratchDir&) {
                   return jpegWithProfile(jpegOf(picture(), {.grey = true}), grey18(), 60000);
               },
               openJpeg, true},
        Tagged{"JpegInPiecesOutOfOrder",
               [](const ScratchDir&) {
                   return jpegWithProfile(jpegOf(picture()), adobeRgb(), 150, {3, 1, 4, 2});
               },
               openJpeg},
        Tagged{"ProgressiveJpeg",
               [](const ScratchDir&) {
                   return jpegWithProfile(jpegOf(picture(), {.progressive = true}), adobeRgb(), 60000);
               },
               openJpeg},
        Tagged{"LosslessWebp", [](const ScratchDir&) { return webpWithProfile(picture(), adobeRgb()); },
               openWebp},
        Tagged{"TiffByImageMagick",
               [](const ScratchDir& dir) { return tagged(dir, picture(), adobeRgb(), "tagged.tif"); },
               openTiff},
        Tagged{"DeflateTiffByImageMagick",
               [](const ScratchDir& dir) {
                   return tagged(dir, picture(), adobeRgb(), "tagged.tif", "-compress zip");
               },
               openTiff},
        Tagged{"GreyTiffByImageMagick",
               [](const ScratchDir& dir) {
                   return tagged(dir, picture(), grey18(), "tagged.tif", "-colorspace Gray -type Grayscale");
               },
               openTiff, true},
        Tagged{"HeicByHeifEnc",
               [](const ScratchDir& dir) {
                   return encodedFromPng(dir, picture(), adobeRgb(), "heif-enc -q 90", "tagged.heic");
               },
               openHeif},
        Tagged{"AvifByAvifenc",
               [](const ScratchDir& dir) {
                   return encodedFromPng(dir, picture(), adobeRgb(), "avifenc -s 10", "tagged.avif");
               },
               openHeif},
        Tagged{"TenBitAvifByAvifenc",
               [](const ScratchDir& dir) {
                   return encodedFromPng(dir, picture(), adobeRgb(), "avifenc -s 10 -d 10", "tagged.avif");
               },
               openHeif}),
    [](const testing::TestParamInfo<Tagged>& row) { return std::string(row.param.name); });

// The four pieces above are the profile's bytes: the test profile must need
// them all.
TEST(TaggedPictures, TheTestProfileSpansFourPieces)
{
    EXPECT_GT(adobeRgb().size(), 450u);
    EXPECT_LE(adobeRgb().size(), 600u);
}

// Transparency is laid over black before the profile converts, in a WebP as
// in every format: a transparent WebP comes out as the opaque WebP of its
// colours over black, through the same profile.
TEST(TaggedPictures, TransparentWebpConvertsItsColoursOverBlack)
{
    const std::vector<std::uint32_t> colours = picture();
    std::vector<std::uint8_t> alpha(colours.size());
    std::vector<std::uint32_t> overBlack(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        alpha[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : i * 37 % 256);
        const auto channel = [&](int c) {
            return static_cast<std::uint32_t>((((colours[i] >> (8 * c)) & 0xFF) * alpha[i] + 127) / 255);
        };
        overBlack[i] = channel(0) | channel(1) << 8 | channel(2) << 16;
    }
    const std::vector<std::uint32_t> transparent =
        readAll(*openWebp(webpWithProfile(colours, adobeRgb(), alpha)));
    const std::vector<std::uint32_t> opaque = readAll(*openWebp(webpWithProfile(overBlack, adobeRgb())));
    ASSERT_NE(opaque, overBlack); // the profile converts
    EXPECT_EQ(transparent, opaque);
}

// The colour stage every photo reader hands its rows to lays alpha over
// black, at the samples' own depth, and only then applies the profile.
TEST(ColourStages, LayAlphaOverBlackBeforeTheProfile)
{
    const std::vector<dotmosaic::Rgba8> rgba = {{200, 100, 50, 128}, {10, 20, 30, 0}, {255, 255, 255, 255}};
    const std::vector<dotmosaic::DeepRgba> tenBit = {{1023, 512, 0, 1023}, {1023, 512, 100, 512}};
    const std::vector<dotmosaic::DeepRgba> sixteenBit = {{65535, 0, 32768, 32768}};
    dotmosaic::PictureHeader header;
    header.icc.assign(adobeRgb().begin(), adobeRgb().end());
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "stored colours" : "through the profile");
        dotmosaic::ColourStage stage;
        stage.setColour(header);
        stage.setOptions({0, 0, keep});
        std::vector<std::uint32_t> out(6);
        stage.rows8(out.data(), 3, [&](int i) { return rgba[i]; });
        stage.rowsDeep(out.data() + 3, 2, 1023, [&](int i) { return tenBit[i]; });
        stage.rowsDeep(out.data() + 5, 1, 65535, [&](int i) { return sixteenBit[i]; });
        std::vector<std::uint32_t> expected = {0x193264, 0, 0xFFFFFF, 0x0080FF, 0x0C4080, 0x400080};
        if (!keep) {
            ColourProfile profile;
            profile.setIcc(header.icc);
            profile.convert(expected.data(), expected.size());
            ASSERT_GT(largestDifference(expected, {0x193264, 0, 0xFFFFFF, 0x0080FF, 0x0C4080, 0x400080}), 12);
        }
        EXPECT_EQ(out, expected);
    }
}

// A JPEG shrunk on load converts at the size it decodes: the same colours
// as the shrunk stored values through the profile.
TEST(TaggedPictures, ShrunkJpegConvertsItsDecodedPixels)
{
    const ScratchDir dir;
    const std::string file = jpegWithProfile(jpegOf(picture()), adobeRgb(), 60000);
    JpegReader plain(bytesOf(file));
    ASSERT_TRUE(plain.setDecodeOptions({kWidth / 4, kHeight / 4, true}));
    JpegReader converted(bytesOf(file));
    ASSERT_TRUE(converted.setDecodeOptions({kWidth / 4, kHeight / 4, false}));
    const std::vector<std::uint32_t> stored = readAll(plain);
    const std::vector<std::uint32_t> ours = readAll(converted);
    ColourProfile profile;
    profile.setIcc({adobeRgb().begin(), adobeRgb().end()});
    std::vector<std::uint32_t> expected = stored;
    profile.convert(expected.data(), expected.size());
    EXPECT_EQ(ours, expected);
    EXPECT_GT(largestDifference(ours, stored), 20);
}

// --- What leaves the stored values ----------------------------------------

struct Untouched {
    const char* name;
    std::function<std::string()> file;
    std::function<std::unique_ptr<RowSource>(const std::string&)> open;
};

class UntouchedColours : public testing::TestWithParam<Untouched> {};

TEST_P(UntouchedColours, AreTheStoredValues)
{
    const std::string file = GetParam().file();
    EXPECT_EQ(decoded(std::move(*GetParam().open(file))), storedColours(std::move(*GetParam().open(file))));
}

// The header's 4-byte field at `at` (0 the size, 12 the device class, 16 the
// colour space) set to `value`.
std::string withIccField(std::string profile, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        profile[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    return profile;
}

std::string withIccSizeField(std::string profile, std::uint32_t size)
{
    return withIccField(std::move(profile), 0, size);
}

// The offset of the tag `signature` past the profile's end. The tag table
// follows the 128-byte header and the tag count, 12 bytes an entry.
std::string withTagPastTheEnd(std::string profile, const std::string& signature)
{
    const int count = static_cast<std::uint8_t>(profile[131]);
    for (int i = 0; i < count; ++i) {
        const std::size_t entry = 132 + 12 * static_cast<std::size_t>(i);
        if (profile.compare(entry, 4, signature) == 0) {
            profile[entry + 4] = '\x7F';
            return profile;
        }
    }
    throw std::logic_error("no tag " + signature);
}

// picture() written by ImageMagick as `file` with `options`, in which "{}"
// stands for the folder that holds the tests' profiles (srgb.icc, cut.icc,
// a cut Adobe RGB profile, and cmyk.icc).
std::string fromPpm(std::string options, const std::string& file)
{
    const ScratchDir dir;
    const std::string folder = dir.path().string() + "/";
    writeFile(dir / "plain.ppm", ppm(kWidth, kHeight, picture()));
    writeFile(dir / "srgb.icc", sRgb());
    writeFile(dir / "cut.icc", adobeRgb().substr(0, 300));
    writeFile(dir / "cmyk.icc", cmykProfile());
    for (std::size_t at = options.find("{}"); at != std::string::npos; at = options.find("{}"))
        options.replace(at, 2, folder);
    run("/usr/bin/convert " + folder + "plain.ppm " + options + " " + folder + file);
    return readFile(dir / file);
}

std::string plainJpeg()
{
    return jpegOf(picture());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, UntouchedColours,
    testing::Values(
        Untouched{"JpegWithoutProfile", plainJpeg, openJpeg},
        Untouched{"JpegSrgb", [] { return jpegWithProfile(plainJpeg(), sRgb(), 60000); }, openJpeg},
        Untouched{"JpegProfileCut",
                  [] { return jpegWithProfile(plainJpeg(), adobeRgb().substr(0, 300), 60000); }, openJpeg},
        Untouched{"JpegSizeFieldZero",
                  [] { return jpegWithProfile(plainJpeg(), withIccSizeField(adobeRgb(), 0), 60000); },
                  openJpeg},
        // Values that name no class or colour space at all.
        Untouched{
            "JpegUnknownColourSpace",
            [] { return jpegWithProfile(plainJpeg(), withIccField(adobeRgb(), 16, 0xA951B259), 60000); },
            openJpeg},
        Untouched{
            "JpegUnknownDeviceClass",
            [] { return jpegWithProfile(plainJpeg(), withIccField(adobeRgb(), 12, 0xA951B259), 60000); },
            openJpeg},
        Untouched{"JpegColourantPastTheEnd",
                  [] { return jpegWithProfile(plainJpeg(), withTagPastTheEnd(adobeRgb(), "rXYZ"), 60000); },
                  openJpeg},
        Untouched{"JpegCurvePastTheEnd",
                  [] { return jpegWithProfile(plainJpeg(), withTagPastTheEnd(adobeRgb(), "gTRC"), 60000); },
                  openJpeg},
        Untouched{"JpegPieceMissing",
                  [] {
                      return jpegWithProfile(plainJpeg(), adobeRgb(), 150, {1, 2, 4});
                  },
                  openJpeg},
        Untouched{"JpegPieceTwice",
                  [] {
                      return jpegWithProfile(plainJpeg(), adobeRgb(), 150, {1, 2, 2, 3, 4});
                  },
                  openJpeg},
        Untouched{"JpegNotAProfile",
                  [] { return jpegWithProfile(plainJpeg(), std::string(700, 'x'), 60000); }, openJpeg},
        Untouched{"JpegCmykProfileOnRgb", [] { return jpegWithProfile(plainJpeg(), cmykProfile(), 60000); },
                  openJpeg},
        Untouched{"JpegGreyProfileOnRgb", [] { return jpegWithProfile(plainJpeg(), grey18(), 60000); },
                  openJpeg},
        Untouched{"WebpEmptyProfile", [] { return webpWithProfile(picture(), ""); }, openWebp},
        Untouched{"WebpSrgb", [] { return webpWithProfile(picture(), sRgb()); }, openWebp},
        Untouched{"WebpProfileCut", [] { return webpWithProfile(picture(), adobeRgb().substr(0, 101)); },
                  openWebp},
        Untouched{"TiffWithoutProfile", [] { return fromPpm("", "plain.tif"); }, openTiff},
        Untouched{"TiffSrgb", [] { return fromPpm("-profile {}srgb.icc", "srgb.tif"); }, openTiff},
        Untouched{"TiffProfileCut", [] { return fromPpm("-profile {}cut.icc", "cut.tif"); }, openTiff},
        // libtiff's RGBA interface makes CMYK RGB itself: the CMYK profile
        // is of another colour space than what it gives.
        Untouched{"CmykTiffWithCmykProfile",
                  [] { return fromPpm("-colorspace CMYK -profile {}cmyk.icc", "cmyk.tif"); }, openTiff},
        Untouched{"HeicWithoutProfile",
                  [] {
                      const ScratchDir dir;
                      return encodedFromPng(dir, picture(), "", "heif-enc -q 90", "plain.heic");
                  },
                  openHeif},
        Untouched{"AvifSrgbCodePoints",
                  [] {
                      const ScratchDir dir;
                      return encodedFromPng(dir, picture(), "", "avifenc -s 10 --cicp 1/13/6", "srgb.avif");
                  },
                  openHeif},
        Untouched{"AvifPqCodePoints",
                  [] {
                      const ScratchDir dir;
                      return encodedFromPng(dir, picture(), "", "avifenc -s 10 --cicp 9/16/9", "pq.avif");
                  },
                  openHeif},
        Untouched{"AvifSrgbProfile",
                  [] {
                      const ScratchDir dir;
                      return encodedFromPng(dir, picture(), sRgb(), "avifenc -s 10", "srgb.avif");
                  },
                  openHeif}),
    [](const testing::TestParamInfo<Untouched>& row) { return std::string(row.param.name); });

// Damage that leaves what the transform reads whole converts as the whole
// profile does: Little CMS takes a size field larger than the bytes, and
// reads only the tags it needs (as every viewer built on it does).
TEST(UntouchedColours, DamageOutsideWhatIsReadStillConverts)
{
    const std::string jpeg = plainJpeg();
    const std::vector<std::uint32_t> whole =
        decoded(JpegReader(bytesOf(jpegWithProfile(jpeg, adobeRgb(), 60000))));
    for (const std::string& damaged :
         {withIccSizeField(adobeRgb(), 1u << 30), withTagPastTheEnd(adobeRgb(), "desc")})
        EXPECT_EQ(decoded(JpegReader(bytesOf(jpegWithProfile(jpeg, damaged, 60000)))), whole);
}

// Cut at every length, a profile either converts as the whole one does or
// leaves the stored values: never anything else, never a crash.
TEST(UntouchedColours, ACutProfileConvertsWhollyOrNotAtAll)
{
    const std::string jpeg = plainJpeg();
    const std::vector<std::uint32_t> stored = decoded(JpegReader(bytesOf(jpeg)));
    const std::vector<std::uint32_t> whole =
        decoded(JpegReader(bytesOf(jpegWithProfile(jpeg, adobeRgb(), 60000))));
    for (std::size_t size = 1; size < adobeRgb().size(); ++size) {
        const std::vector<std::uint32_t> cut =
            decoded(JpegReader(bytesOf(jpegWithProfile(jpeg, adobeRgb().substr(0, size), 60000))));
        ASSERT_TRUE(cut == stored || cut == whole) << "cut to " << size;
    }
}

// --- PNG's compressed chunk -------------------------------------------------

TEST(PngProfiles, ADamagedChunkLeavesTheStoredValues)
{
    const ScratchDir dir;
    const std::string png = tagged(dir, picture(), adobeRgb(), "tagged.png");
    const std::size_t chunk = png.find("iCCP");
    ASSERT_NE(chunk, std::string::npos);
    const std::vector<std::uint32_t> stored = storedColours(PngReader(bytesOf(png)));
    ASSERT_NE(decoded(PngReader(bytesOf(png))), stored);
    // The zlib stream's bytes overwritten, then cut short (its chunk's CRC
    // is wrong either way: a damaged ancillary chunk is no damaged picture).
    for (const std::size_t at : {chunk + 20, chunk + 40, chunk + 100}) {
        std::string damaged = png;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        EXPECT_EQ(decoded(PngReader(bytesOf(damaged))), stored) << at;
    }
}

TEST(PngProfiles, AnEmptyChunkLeavesTheStoredValues)
{
    const ScratchDir dir;
    const std::string png = tagged(dir, picture(), adobeRgb(), "tagged.png");
    const std::size_t type = png.find("iCCP");
    ASSERT_NE(type, std::string::npos);
    const auto byte = [&](std::size_t at) { return std::size_t{static_cast<unsigned char>(png[at])}; };
    const std::size_t length =
        byte(type - 4) << 24 | byte(type - 3) << 16 | byte(type - 2) << 8 | byte(type - 1);
    // The chunk's length, type, data and CRC in place of the profile's: an
    // iCCP chunk of no bytes, with its right CRC.
    const std::string empty = png.substr(0, type - 4) + std::string("\0\0\0\0iCCP\xa5\x89\x19\x3e", 12) +
                              png.substr(type + 4 + length + 4);
    EXPECT_EQ(decoded(PngReader(bytesOf(empty))), storedColours(PngReader(bytesOf(png))));
}

TEST(PngProfiles, ColourProfileOfItsChunk)
{
    // A name, method 0, and a zlib stream of "abc"; then damaged forms.
    const std::string stream("\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);
    const auto of = [](const std::string& chunk) {
        const std::vector<std::uint8_t> bytes(chunk.begin(), chunk.end());
        const std::vector<std::uint8_t> icc = dotmosaic::iccFromPngChunk(bytes);
        return std::string(icc.begin(), icc.end());
    };
    EXPECT_EQ(of(std::string("ICC\0\0", 5) + stream), "abc");
    EXPECT_EQ(of(std::string("ICC\0\1", 5) + stream), "");                     // not deflate
    EXPECT_EQ(of(std::string("\0\0", 2) + stream), "");                        // no name
    EXPECT_EQ(of(std::string(80, 'n') + std::string("\0\0", 2) + stream), ""); // name too long
    EXPECT_EQ(of(std::string("ICC\0\0", 5) + stream.substr(0, 6)), "");        // cut
    EXPECT_EQ(of("ICC"), "");
    EXPECT_EQ(of(""), ""); // an empty chunk
}

// --- CMYK -----------------------------------------------------------------

// CMYK noise: the test JPEG writer takes R G B as C M Y.
std::vector<std::uint32_t> inks()
{
    return picture();
}

struct Cmyk {
    const char* name;
    std::function<std::string(const ScratchDir&)> file;
};

class CmykJpegs : public testing::TestWithParam<Cmyk> {};

TEST_P(CmykJpegs, AreWithinTwoLevelsOfPillowAndImageMagick)
{
    const ScratchDir dir;
    const std::string file = GetParam().file(dir);
    writeFile(dir / "cmyk.jpg", file);
    const std::vector<std::uint32_t> ours = decoded(JpegReader(bytesOf(file)));
    EXPECT_LE(largestDifference(ours, pillow(dir, "cmyk.jpg")), 2);
    const std::string folder = dir.path().string() + "/";
    run("/usr/bin/convert " + folder + "cmyk.jpg -colorspace sRGB " + folder + "magick.ppm");
    EXPECT_LE(largestDifference(ours, readPpm(dir / "magick.ppm")), 2);
    // Without a profile, keeping the stored values changes nothing.
    EXPECT_EQ(ours, storedColours(JpegReader(bytesOf(file))));
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, CmykJpegs,
    testing::Values(
        Cmyk{"AdobeByImageMagick",
             [](const ScratchDir& dir) {
                 writeFile(dir / "rgb.ppm", ppm(kWidth, kHeight, picture()));
                 run("/usr/bin/convert " + (dir / "rgb.ppm").string() + " -colorspace CMYK " +
                     (dir / "made.jpg").string());
                 return readFile(dir / "made.jpg");
             }},
        Cmyk{"AdobeByLibjpeg", [](const ScratchDir&) { return jpegOf(inks(), {.cmyk = true}); }},
        // Inverted too, as every peer reads a CMYK JPEG.
        Cmyk{"WithoutAdobeMarker",
             [](const ScratchDir&) { return jpegOf(inks(), {.cmyk = true, .adobeMarker = false}); }},
        Cmyk{"Ycck", [](const ScratchDir&) { return jpegOf(inks(), {.cmyk = true, .ycck = true}); }},
        Cmyk{"ProgressiveYcck",
             [](const ScratchDir&) {
                 return jpegOf(inks(), {.progressive = true, .cmyk = true, .ycck = true});
             }}),
    [](const testing::TestParamInfo<Cmyk>& row) { return std::string(row.param.name); });

TEST(CmykJpegs, ThroughTheirProfileAreWithinTwoLevelsOfTificc)
{
    const ScratchDir dir;
    writeFile(dir / "rgb.ppm", ppm(kWidth, kHeight, picture()));
    writeFile(dir / "cmyk.icc", cmykProfile());
    const std::string folder = dir.path().string() + "/";
    run("/usr/bin/convert " + folder + "rgb.ppm -colorspace CMYK " + folder + "cmyk.jpg");
    writeFile(dir / "tagged.jpg", jpegWithProfile(readFile(dir / "cmyk.jpg"), cmykProfile(), 60000));
    // The same inks as an uncompressed TIFF, for tificc (which refuses
    // ImageMagick's, for its InkSet field).
    run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).save(sys.argv[2])\" " +
        folder + "cmyk.jpg " + folder + "cmyk.tif");
    run("tificc -t 0 -i" + folder + "cmyk.icc " + folder + "cmyk.tif " + folder + "srgb.tif");
    run("/usr/bin/convert " + folder + "srgb.tif -strip " + folder + "srgb.ppm");
    const std::string file = readFile(dir / "tagged.jpg");
    const std::vector<std::uint32_t> ours = decoded(JpegReader(bytesOf(file)));
    EXPECT_LE(largestDifference(ours, readPpm(dir / "srgb.ppm")), 2);
    // Without the profile: the plain conversion, which this profile darkens.
    const std::vector<std::uint32_t> plain = storedColours(JpegReader(bytesOf(file)));
    EXPECT_LE(largestDifference(plain, pillow(dir, "tagged.jpg")), 2);
    EXPECT_GT(largestDifference(ours, plain), 10);
}

// --- CICP, for the formats that give colours as code points ----------------

TEST(CicpColours, SrgbAndUnknownCurvesConvertNothing)
{
    for (const dotmosaic::CicpColour colour :
         {dotmosaic::CicpColour{1, 13}, dotmosaic::CicpColour{2, 2}, dotmosaic::CicpColour{1, 1},
          dotmosaic::CicpColour{9, 16}, dotmosaic::CicpColour{9, 18}, dotmosaic::CicpColour{99, 13}}) {
        ColourProfile profile;
        profile.setCicp(colour);
        EXPECT_FALSE(profile.converts()) << colour.primaries << "/" << colour.transfer;
    }
}

// Display P3's primaries, D65 and the sRGB curve, as lcms builds them.
std::string displayP3()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
    cmsToneCurve* curves[3] = {tone, tone, tone};
    std::string p3 = saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(tone);
    return p3;
}

TEST(CicpColours, DisplayP3IsTheP3Profile)
{
    const std::string p3 = displayP3();

    std::vector<std::uint32_t> byCicp = picture();
    ColourProfile cicp;
    cicp.setCicp({12, 13});
    ASSERT_TRUE(cicp.converts());
    cicp.convert(byCicp.data(), byCicp.size());
    std::vector<std::uint32_t> byIcc = picture();
    ColourProfile icc;
    icc.setIcc({p3.begin(), p3.end()});
    icc.convert(byIcc.data(), byIcc.size());
    // The file's fixed-point numbers against lcms's own doubles.
    EXPECT_LE(largestDifference(byCicp, byIcc), 1);
    EXPECT_GT(largestDifference(byCicp, picture()), 20);
}

// An AVIF without an ICC profile whose colour information box names Display
// P3 (primaries 12, the sRGB curve 13) comes out as tificc makes its decoded
// values through the P3 profile; the box's matrix (6) is libheif's to apply.
TEST(CicpColours, AvifTaggedDisplayP3IsWithinTwoLevelsOfTificc)
{
    const ScratchDir dir;
    const std::string file = encodedFromPng(dir, picture(), "", "avifenc -s 10 --cicp 12/13/6", "p3.avif");
    HeifReader probe(bytesOf(file), "AVIF");
    ASSERT_TRUE(probe.iccProfile().empty());
    ASSERT_TRUE(probe.codePoints().has_value());
    EXPECT_EQ(probe.codePoints()->colourPrimaries, 12);
    EXPECT_TRUE(probe.header().icc.empty());
    EXPECT_EQ(probe.header().cicp, (dotmosaic::CicpColour{12, 13}));
    const std::vector<std::uint32_t> stored = storedColours(HeifReader(bytesOf(file), "AVIF"));
    const std::vector<std::uint32_t> ours = decoded(HeifReader(bytesOf(file), "AVIF"));
    EXPECT_LE(largestDifference(ours, tificc(dir, stored, displayP3())), 2);
    EXPECT_GT(largestDifference(ours, stored), 12);
}

// Where an AVIF carries both an ICC profile and a colour information box
// (avifenc writes both), the profile is the one applied, as viewers apply it.
TEST(CicpColours, AnIccProfileOutranksTheColourBox)
{
    const ScratchDir dir;
    const std::string file =
        encodedFromPng(dir, picture(), adobeRgb(), "avifenc -s 10 --cicp 12/13/6", "both.avif");
    HeifReader probe(bytesOf(file), "AVIF");
    ASSERT_FALSE(probe.iccProfile().empty());
    ASSERT_TRUE(probe.codePoints().has_value());
    EXPECT_EQ(probe.codePoints()->colourPrimaries, 12);
    const dotmosaic::PictureHeader header = probe.header();
    EXPECT_EQ(std::string(header.icc.begin(), header.icc.end()), adobeRgb());
    EXPECT_EQ(header.cicp, (dotmosaic::CicpColour{12, 13}));
    const std::vector<std::uint32_t> stored = storedColours(HeifReader(bytesOf(file), "AVIF"));
    EXPECT_LE(largestDifference(decoded(HeifReader(bytesOf(file), "AVIF")), tificc(dir, stored, adobeRgb())),
              2);
}

} // namespace
