// Every picture of PngSuite through the PNG reader: each good one equals, pixel
// for pixel, what libpng (an independent decoder) makes of it with the same
// rules applied (palettes, grey and tRNS expanded, alpha over black, 16-bit
// samples rounded to 8, gamma ignored); each corrupt one ("x" files) is
// refused with a PNG message, whole or row by row.

#include "Picture.h"
#include "PngReader.h"

#include "HostilePictures.h"
#include "MemoryLimit.h"
#include "RowSourceTesting.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>

namespace fs = std::filesystem;
using dotmosaic::PictureError;

namespace {

const fs::path kSuite = DOTMOSAIC_PNGSUITE;

std::vector<std::string> suiteFiles(bool corrupt)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(kSuite, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it->path().extension() == ".png" && (name[0] == 'x') == corrupt)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PngSuiteFolder, IsPresent)
{
    EXPECT_GT(suiteFiles(false).size(), 100u) << "missing test pictures: " << kSuite.string();
    EXPECT_GT(suiteFiles(true).size(), 10u) << "missing test pictures: " << kSuite.string();
}

std::string testName(const testing::TestParamInfo<std::string>& info)
{
    return info.param.substr(0, info.param.size() - 4);
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

struct Input {
    const std::string* bytes;
    std::size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t size)
{
    auto* input = static_cast<Input*>(png_get_io_ptr(png));
    if (input->at + size > input->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(out, input->bytes->data() + input->at, size);
    input->at += size;
}

// libpng's decode, expanded to RGBA at the file's depth, then composited over
// black and brought to 8 bits by the exact rule: the nearest whole value to
// c * a * 255 / max^2 (max 255 or 65535), computed here as
// floor((2N + D) / 2D) for N / D.
Decoded decodeWithLibpng(const std::string& bytes)
{
    Decoded decoded;
    std::vector<png_byte> image;
    std::vector<png_bytep> rows;
    Input input{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng refused the file");
    }
    png_set_read_fn(png, &input, readFromMemory);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    decoded.width = static_cast<int>(png_get_image_width(png, info));
    decoded.height = static_cast<int>(png_get_image_height(png, info));
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const int bytesPerSample = depth == 16 ? 2 : 1;
    if (rowBytes != static_cast<std::size_t>(decoded.width) * 4 * bytesPerSample)
        png_error(png, "unexpected row size");
    image.resize(rowBytes * decoded.height);
    for (int y = 0; y < decoded.height; ++y)
        rows.push_back(image.data() + rowBytes * y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    const std::uint64_t max = depth == 16 ? 65535 : 255;
    const std::uint64_t d = max * max;
    for (std::size_t at = 0; at < image.size(); at += 4 * bytesPerSample) {
        std::uint64_t sample[4];
        for (int c = 0; c < 4; ++c)
            sample[c] = depth == 16 ? image[at + 2 * c] << 8 | image[at + 2 * c + 1] : image[at + c];
        std::uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t n = sample[c] * sample[3] * 255;
            pixel |= static_cast<std::uint32_t>((2 * n + d) / (2 * d)) << (8 * c);
        }
        decoded.pixels.push_back(pixel);
    }
    return decoded;
}

class GoodPngs : public testing::TestWithParam<std::string> {};

TEST_P(GoodPngs, EqualLibpngsPixels)
{
    const std::string bytes = testfiles::readFile(kSuite / GetParam());
    const Decoded expected = decodeWithLibpng(bytes);

    dotmosaic::PngReader reader(rowsource::bytesOf(bytes));
    ASSERT_EQ(reader.width(), expected.width);
    ASSERT_EQ(reader.height(), expected.height);
    const std::vector<std::uint32_t> pixels = rowsource::readAll(reader);
    int mismatches = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != expected.pixels[i] && ++mismatches <= 5)
            ADD_FAILURE() << "pixel (" << i % expected.width << ", " << i / expected.width
                          << "): " << std::hex << pixels[i] << " instead of " << expected.pixels[i];
    EXPECT_EQ(mismatches, 0);

    // Rows in pieces of 7 pixels, as the page writer may ask, give the same.
    dotmosaic::PngReader again(rowsource::bytesOf(bytes));
    EXPECT_EQ(rowsource::readInPieces(again, 7), pixels);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoodPngs);
INSTANTIATE_TEST_SUITE_P(PngSuite, GoodPngs, testing::ValuesIn(suiteFiles(false)), testName);

// What each corrupt file of the suite is refused with.
const std::map<std::string, std::string> kCorruptVerdicts = {
    {"xc1n0g08.png", "PNG data is corrupt: invalid color type"},     // colour type 1
    {"xc9n2c08.png", "PNG data is corrupt: invalid color type"},     // colour type 9
    {"xcrn0g04.png", "PNG data is corrupt: invalid signature"},      // line ends changed to CR LF
    {"xcsn0g01.png", "PNG data is corrupt: invalid chunk checksum"}, // in the pixel data's chunk
    {"xd0n2c08.png", "PNG data is corrupt: invalid bit depth"},      // 0
    {"xd3n2c08.png", "PNG data is corrupt: invalid bit depth"},      // 3
    {"xd9n2c08.png", "PNG data is corrupt: invalid bit depth"},      // 99
    {"xdtn0g01.png", "PNG data is corrupt: invalid chunk position"}, // no pixel data
    {"xhdn0g08.png", "PNG data is corrupt: invalid chunk checksum"}, // in the header
    {"xlfn0g04.png", "PNG data is corrupt: invalid signature"},      // line ends changed to LF
    {"xs1n0g01.png", "PNG data is corrupt: invalid signature"},
    {"xs2n0g01.png", "PNG data is corrupt: invalid signature"},
    {"xs4n0g01.png", "PNG data is corrupt: invalid signature"},
    {"xs7n0g01.png", "PNG data is corrupt: invalid signature"},
};

class CorruptPngs : public testing::TestWithParam<std::string> {};

TEST_P(CorruptPngs, AreRefusedWithAPngMessage)
{
    const auto verdict = kCorruptVerdicts.find(GetParam());
    ASSERT_NE(verdict, kCorruptVerdicts.end()) << "no expected message for " << GetParam();
    const std::string bytes = testfiles::readFile(kSuite / GetParam());
    try {
        dotmosaic::PngReader reader(rowsource::bytesOf(bytes));
        rowsource::readAll(reader);
        ADD_FAILURE() << "decoded";
    } catch (const PictureError& error) {
        EXPECT_EQ(std::string(error.what()), verdict->second);
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorruptPngs);
INSTANTIATE_TEST_SUITE_P(PngSuite, CorruptPngs, testing::ValuesIn(suiteFiles(true)), testName);

} // namespace

namespace {

// A file cut short anywhere, even in the chunks after the pixels, is refused:
// libspng could decode the first rows of most, but a page of part of a
// picture is not what the user asked for. Only the end chunk's own checksum,
// the last 4 bytes, goes unchecked; the picture is whole and checked by then.
class CutPngs : public testing::TestWithParam<std::string> {};

TEST_P(CutPngs, AreRefusedAtEveryLength)
{
    const std::string bytes = testfiles::readFile(kSuite / GetParam());
    for (std::size_t size = 0; size + 4 < bytes.size(); ++size) {
        try {
            dotmosaic::PngReader reader(rowsource::bytesOf(bytes.substr(0, size)));
            rowsource::readAll(reader);
            ADD_FAILURE() << "decoded when cut to " << size << " of " << bytes.size() << " bytes";
        } catch (const PictureError& error) {
            ASSERT_EQ(std::string(error.what()).rfind("PNG data is corrupt: ", 0), 0u) << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, CutPngs,
                         testing::Values("basn2c08.png", "basi2c08.png", "basn3p02.png", "basi0g16.png",
                                         "tbbn3p08.png", "z09n2c08.png"),
                         testName);

} // namespace

namespace {

std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void putBigEndian(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A suite file whose header (with a right checksum) claims another size.
std::string claimingSize(const char* file, std::uint32_t width, std::uint32_t height)
{
    std::string s = testfiles::readFile(kSuite / file);
    putBigEndian(s, 16, width);
    putBigEndian(s, 20, height);
    putBigEndian(s, 29, crc32(s.substr(12, 17)));
    return s;
}

std::string errorOf(const std::string& bytes)
{
    try {
        dotmosaic::PngReader reader(rowsource::bytesOf(bytes));
        rowsource::readAll(reader);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

// What the header gives as the file is opened: the size, and whether pixels
// may be transparent (an alpha channel, or a tRNS chunk of any kind).
TEST(PngHeaders, GiveTheSizeAndWhetherThereIsAlpha)
{
    struct Case {
        const char* file;
        int width;
        int height;
        bool alpha;
    };
    for (const Case c : {Case{"basn2c08.png", 32, 32, false}, Case{"basn3p08.png", 32, 32, false},
                         Case{"basn0g16.png", 32, 32, false}, Case{"basn6a08.png", 32, 32, true},
                         Case{"basn4a16.png", 32, 32, true}, Case{"tbbn3p08.png", 32, 32, true},
                         Case{"tbrn2c08.png", 32, 32, true}, Case{"tbwn0g16.png", 32, 32, true},
                         Case{"s01n3p01.png", 1, 1, false}, Case{"s39i3p04.png", 39, 39, false}}) {
        SCOPED_TRACE(c.file);
        const dotmosaic::PngReader reader(rowsource::bytesOf(testfiles::readFile(kSuite / c.file)));
        const dotmosaic::PictureHeader header = reader.header();
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.orientation, 1);
        EXPECT_EQ(header.alpha, c.alpha);
        EXPECT_TRUE(header.icc.empty());
        EXPECT_FALSE(header.cicp.has_value());
    }
}

TEST(PngHeaders, ClaimingHugeSizesAreRefusedWithoutDecodingThem)
{
    EXPECT_EQ(errorOf(claimingSize("basn0g01.png", 30000, 30000)),
              "PNG image is too large (30000 x 30000 pixels; the limit is 400000000)");
    // Interlaced pictures decode whole, so their size is checked against
    // what the file can hold (deflate packs at most about 1032 to 1) before
    // the memory is taken.
    EXPECT_EQ(errorOf(claimingSize("basi0g01.png", 20000, 20000)),
              "PNG data is corrupt: the image data is too short for the image's size");
    // Non-interlaced ones stream, and stop at the first row the data lacks.
    EXPECT_EQ(errorOf(claimingSize("basn0g01.png", 20000, 20000)).rfind("PNG data is corrupt: ", 0), 0u);
}

// A PNG one row of 1000000 black pixels high, written by libpng.
std::string wideBlackPng()
{
    constexpr std::uint32_t kWidth = 1000000; // libpng writes no wider
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = 1;
    image.format = PNG_FORMAT_RGB;
    const std::vector<unsigned char> pixels(std::size_t{kWidth} * 3, 0);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    bytes.resize(size);
    return bytes;
}

// libspng needs rows of its own beside ours (3 MB each here). Under every
// address-space limit from too little to plenty, a run either decodes, or
// runs out in our own buffers, or says that memory ran out: a sound file is
// never called corrupt.
// Ancillary chunks other than tRNS are dropped unread: text anywhere, before
// or after the pixels, one with a damaged checksum (which libspng and libpng
// ignore too), and an unknown one all leave the same pixels.
TEST(PngChunks, AncillaryOnesAreDroppedUnread)
{
    std::string damaged = testfiles::pngWithText(3);
    const std::size_t text = damaged.find("tEXt");
    damaged[text + 4 + 13] = static_cast<char>(damaged[text + 4 + 13] ^ 0x55); // inside the first one's text
    std::string after = testfiles::pngWithText(0);
    after.insert(after.size() - 12, testfiles::pngChunk("tEXt", std::string("Comment\0late", 12)) +
                                        testfiles::pngChunk("quIt", std::string(70000, 'q')));
    for (const std::string& bytes : {testfiles::pngWithText(2000), damaged, after}) {
        dotmosaic::PngReader reader(rowsource::bytesOf(bytes));
        EXPECT_EQ(rowsource::readAll(reader), testfiles::kTextPngPixels);
    }
}

TEST(PngMemory, RunningOutIsNotCalledCorrupt)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    const std::string bytes = wideBlackPng();
    ASSERT_FALSE(bytes.empty());
    using memorylimit::Ending;
    const std::set<Ending> endings =
        memorylimit::endingsUnder(1u << 20, std::uint64_t{32} << 20, 256u << 10, [&] {
            dotmosaic::PngReader reader(rowsource::bytesOf(bytes));
            std::vector<std::uint32_t> row(static_cast<std::size_t>(reader.width()));
            reader.readRow(0, 0, reader.width(), row.data());
        });
    EXPECT_EQ(endings, (std::set<Ending>{Ending::Decoded, Ending::NotEnoughMemory, Ending::BadAlloc}));
}

} // namespace
