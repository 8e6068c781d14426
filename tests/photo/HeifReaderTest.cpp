// The HEIC and AVIF reader: pictures made here with Debian's encoders
// (heif-enc, avifenc) from PNGs written here decode to exactly their pixels
// where the coding is lossless, to what heif-convert decodes where it is not,
// with rotation, mirroring, clean aperture and grids as a viewer shows them
// and alpha over black; cut, damaged and oversized files are refused.

#include "HeifReader.h"
#include "InputFile.h"
#include "Picture.h"
#include "PictureFormat.h"

#include "MemoryLimit.h"
#include "RowSourceTesting.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

using dotmosaic::HeifReader;
using dotmosaic::PictureError;
using rowsource::bytesOf;
using rowsource::largestDifference;
using rowsource::readAll;

namespace {

// A picture as 8 or 16-bit R, G, B(, A) samples, top row first.
struct Samples {
    int width = 0;
    int height = 0;
    int channels = 3;
    int depth = 8;
    std::vector<std::uint16_t> values;
    std::uint16_t at(int x, int y, int c) const
    {
        return values[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)) *
                          static_cast<std::size_t>(channels) +
                      static_cast<std::size_t>(c)];
    }
};

// Noise over smooth fields, so that a lossy coder keeps some of it and a
// wrong row or turn shows; alpha, where asked for, covers 0 to the top.
Samples picture(int width, int height, int channels, int depth, unsigned seed)
{
    std::mt19937 random(seed);
    const int top = (1 << depth) - 1;
    Samples s{width, height, channels, depth, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int smooth = c == 3 ? (x * top) / std::max(1, width - 1)
                                          : ((x + 2 * y + 40 * c) * top) / (width + 2 * height + 80);
                const int noise = static_cast<int>(random() % 31) - 15;
                s.values.push_back(static_cast<std::uint16_t>(
                    std::clamp(smooth + (c == 3 ? 0 : noise * (top / 255)), 0, top)));
            }
    return s;
}

void writePng(const std::filesystem::path& path, const Samples& s)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(static_cast<std::size_t>(s.width * s.channels * (s.depth / 8)));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng could not write " << path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.depth,
                 s.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < s.height; ++y) {
        std::size_t i = 0;
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.channels; ++c) {
                const std::uint16_t v = s.at(x, y, c);
                if (s.depth == 16)
                    row[i++] = static_cast<png_byte>(v >> 8);
                row[i++] = static_cast<png_byte>(v & 0xFF);
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

Samples readPng(const std::filesystem::path& path)
{
    Samples s;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error("no " + path.string());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("libpng could not read " + path.string());
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    s.width = static_cast<int>(png_get_image_width(png, info));
    s.height = static_cast<int>(png_get_image_height(png, info));
    s.depth = png_get_bit_depth(png, info);
    s.channels = png_get_channels(png, info);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int y = 0; y < s.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (std::size_t i = 0; i < static_cast<std::size_t>(s.width * s.channels); ++i)
            s.values.push_back(s.depth == 16 ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1])
                                             : row[i]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return s;
}

// The page's colours for a picture: each channel rounded to 8 bits from its
// depth, alpha composited over black (c * a * 255 / max^2 to the nearest).
std::vector<std::uint32_t> overBlack(const Samples& s)
{
    const std::uint64_t max = (1u << s.depth) - 1;
    std::vector<std::uint32_t> out;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            std::uint32_t pixel = 0;
            const std::uint64_t a = s.channels == 4 ? s.at(x, y, 3) : max;
            for (int c = 0; c < 3; ++c)
                pixel |= static_cast<std::uint32_t>((s.at(x, y, c) * a * 255 + max * max / 2) / (max * max))
                         << (8 * c);
            out.push_back(pixel);
        }
    return out;
}

// A picture's samples moved as `where` says: output (x, y) of a w x h
// picture comes from where(x, y).
Samples moved(const Samples& s, int w, int h, const std::function<std::pair<int, int>(int, int)>& where)
{
    Samples out{w, h, s.channels, s.depth, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto [fromX, fromY] = where(x, y);
            for (int c = 0; c < s.channels; ++c)
                out.values.push_back(s.at(fromX, fromY, c));
        }
    return out;
}

// Runs a command in the scratch folder, failing the test when it fails.
void run(const testfiles::ScratchDir& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.path().string() + "' && " + command + " >output.txt 2>&1";
    const int status = std::system(line.c_str());
    ASSERT_EQ(status, 0) << command << ":\n" << testfiles::readFile(dir / "output.txt");
}

class HeifFiles : public ::testing::Test {
protected:
    testfiles::ScratchDir dir;
};

TEST_F(HeifFiles, LosslessPicturesKeepEveryPixel)
{
    const Samples rgb = picture(37, 29, 3, 8, 1);
    writePng(dir / "rgb.png", rgb);
    // AV1 in 4:4:4 with the identity matrix: exact.
    run(dir, "avifenc -l rgb.png rgb.avif");
    HeifReader avif(bytesOf(testfiles::readFile(dir / "rgb.avif")), "AVIF");
    ASSERT_EQ(avif.width(), 37);
    ASSERT_EQ(avif.height(), 29);
    EXPECT_EQ(readAll(avif), overBlack(rgb));
    // heif-enc's lossless options in libheif 1.15 still leave a level or so
    // off on noise, in HEVC and AV1 alike, as heif-convert decodes them too.
    // Its pixels are heif-convert's exactly.
    for (const char* name : {"rgb.heic", "rgb-heif-enc.avif"}) {
        SCOPED_TRACE(name);
        run(dir, std::string("heif-enc -L -p chroma=444 --matrix_coefficients=0 rgb.png -o ") + name);
        run(dir, std::string("heif-convert --quiet ") + name + " ref.png");
        HeifReader reader(bytesOf(testfiles::readFile(dir / name)), "HEIC");
        EXPECT_EQ(readAll(reader), overBlack(readPng(dir / "ref.png")));
    }
}

TEST_F(HeifFiles, LossyPicturesMatchHeifConvertWithAlphaOverBlack)
{
    struct Case {
        const char* name;
        int channels;
        int depth;
        const char* encode;
    };
    // 8-bit and 10-bit HEVC and AV1, opaque and with alpha; odd sizes, so
    // that 4:2:0 chroma has a half block at the edges.
    for (const Case& c : {Case{"heic8", 3, 8, "heif-enc -q 60 in.png -o out.heic"},
                          Case{"heic8-alpha", 4, 8, "heif-enc -q 60 in.png -o out.heic"},
                          Case{"heic10", 3, 16, "heif-enc -q 60 -b 10 in.png -o out.heic"},
                          Case{"heic10-alpha", 4, 16, "heif-enc -q 60 -b 10 in.png -o out.heic"},
                          Case{"avif8", 3, 8, "heif-enc -A -q 60 in.png -o out.heic"},
                          Case{"avif8-alpha", 4, 8, "avifenc in.png out.heic"},
                          Case{"avif10-alpha", 4, 16, "avifenc -d 10 in.png out.heic"},
                          Case{"avif12", 3, 16, "avifenc -d 12 -y 444 in.png out.heic"}}) {
        SCOPED_TRACE(c.name);
        writePng(dir / "in.png", picture(45, 31, c.channels, c.depth, 2));
        run(dir, c.encode);
        run(dir, "heif-convert --quiet out.heic ref.png");
        const Samples reference = readPng(dir / "ref.png");
        HeifReader reader(bytesOf(testfiles::readFile(dir / "out.heic")), "HEIC");
        ASSERT_EQ(reader.width(), reference.width);
        ASSERT_EQ(reader.height(), reference.height);
        // heif-convert's PNG keeps 10 and 12 bits as 16; rounded once from
        // there, or from the file's own depth here, the two may differ by 1.
        EXPECT_LE(largestDifference(readAll(reader), overBlack(reference)), c.depth == 8 ? 0 : 1);
    }
}

// Opaque 8-bit AV1 pictures in every chroma layout, both ranges and
// several matrices, at a size odd both ways: exactly heif-convert's pixels.
TEST_F(HeifFiles, OpaqueAv1PicturesMatchHeifConvertExactly)
{
    writePng(dir / "in.png", picture(45, 31, 3, 8, 3));
    for (const char* options :
         {"-y 420", "-y 422", "-y 444", "-y 420 -r limited", "-y 422 -r limited", "-y 444 -r limited",
          "--cicp 1/13/1", "--cicp 1/13/1 -r limited", "--cicp 9/16/9 -y 422", "--cicp 2/2/2",
          "--cicp 1/13/4 -r limited", "--cicp 1/13/7"}) {
        SCOPED_TRACE(options);
        run(dir, std::string("avifenc -s 9 ") + options + " in.png out.avif");
        run(dir, "heif-convert --quiet out.avif ref.png");
        HeifReader reader(dotmosaic::InputFile::open((dir / "out.avif").string()), "AVIF");
        EXPECT_EQ(readAll(reader), overBlack(readPng(dir / "ref.png")));
    }
}

TEST_F(HeifFiles, TransformationsAreShownAsAViewerShowsThem)
{
    constexpr int w = 40;
    constexpr int h = 26;
    const Samples source = picture(w, h, 3, 8, 3);
    writePng(dir / "in.png", source);
    struct Case {
        const char* options;
        Samples expected;
    };
    // irot turns anticlockwise by 90 degrees a step; imir 0 mirrors top to
    // bottom, 1 left to right; a crop keeps its rectangle. Lossless, so
    // every pixel must be in its place.
    const Case cases[] = {
        {"--irot 1", moved(source, h, w,
                           [](int x, int y) {
                               return std::pair{w - 1 - y, x};
                           })},
        {"--irot 2", moved(source, w, h,
                           [](int x, int y) {
                               return std::pair{w - 1 - x, h - 1 - y};
                           })},
        {"--irot 3", moved(source, h, w,
                           [](int x, int y) {
                               return std::pair{y, h - 1 - x};
                           })},
        {"--imir 0", moved(source, w, h,
                           [](int x, int y) {
                               return std::pair{x, h - 1 - y};
                           })},
        {"--imir 1", moved(source, w, h,
                           [](int x, int y) {
                               return std::pair{w - 1 - x, y};
                           })},
        {"--crop 6,4,20,14", moved(source, 20, 14,
                                   [](int x, int y) {
                                       return std::pair{x + 6, y + 4};
                                   })},
        // Rotation after the crop, as the properties are listed.
        {"--crop 6,4,20,14 --irot 1", moved(source, 14, 20,
                                            [](int x, int y) {
                                                return std::pair{6 + 19 - y, 4 + x};
                                            })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        run(dir, std::string("avifenc -l ") + c.options + " in.png out.avif");
        HeifReader reader(bytesOf(testfiles::readFile(dir / "out.avif")), "AVIF");
        ASSERT_EQ(reader.width(), c.expected.width);
        ASSERT_EQ(reader.height(), c.expected.height);
        EXPECT_EQ(readAll(reader), overBlack(c.expected));
    }
}

TEST_F(HeifFiles, GridImagesAreWholeAndTheirCanvasIsChecked)
{
    const Samples source = picture(256, 192, 3, 8, 4);
    writePng(dir / "in.png", source);
    run(dir, "avifenc -l --grid 2x3 in.png grid.avif");
    const std::string bytes = testfiles::readFile(dir / "grid.avif");
    {
        HeifReader reader(bytesOf(bytes), "AVIF");
        ASSERT_EQ(reader.width(), 256);
        ASSERT_EQ(reader.height(), 192);
        EXPECT_EQ(readAll(reader), overBlack(source));
    }
    // The grid's own fields: version 0, flags 0 (16-bit sizes), 3 rows - 1,
    // 2 columns - 1, 256, 192.
    const std::string grid("\x00\x00\x02\x01\x01\x00\x00\xc0", 8);
    const std::size_t at = bytes.find(grid);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* size; // the canvas as the grid declares it
        const char* message;
    };
    for (const Case& c :
         {Case{"\x7f\xf0\x7f\xf0", "AVIF image is too large (32752 x 32752 pixels; the limit is 400000000)"},
          Case{"\x01\x2c\x00\xc0",
               "AVIF data is corrupt: the image's tiles are laid out 300 x 192, its header says "
               "256 x 192"}}) {
        std::string hostile = bytes;
        hostile.replace(at + 4, 4, c.size, 4);
        try {
            HeifReader reader(bytesOf(hostile), "AVIF");
            FAIL() << "accepted a grid declaring " << c.message;
        } catch (const PictureError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// Replaces the 32-bit width and height of every image spatial extent box
// (the picture's and its alpha's) with the given ones.
std::string withDeclaredSize(std::string bytes, std::uint32_t width, std::uint32_t height)
{
    std::size_t at = bytes.find("ispe");
    if (at == std::string::npos)
        throw std::runtime_error("no ispe box");
    for (; at != std::string::npos; at = bytes.find("ispe", at + 4))
        for (int i = 0; i < 4; ++i) {
            bytes[at + 8 + i] = static_cast<char>(width >> (24 - 8 * i));
            bytes[at + 12 + i] = static_cast<char>(height >> (24 - 8 * i));
        }
    return bytes;
}

TEST_F(HeifFiles, HostileFilesAreRefused)
{
    writePng(dir / "in.png", picture(33, 21, 4, 8, 5));
    run(dir, "heif-enc -q 50 in.png -o a.heic");
    run(dir, "avifenc in.png a.avif");
    for (const char* name : {"a.heic", "a.avif"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testfiles::readFile(dir / name);
        const std::string format = std::string(name) == "a.heic" ? "HEIC" : "AVIF";
        // Cut at every length: each is refused as ending early, never read
        // past; only a file too short to name its first box, or cut right
        // after it (the file type, whose size its first four bytes give), is
        // told in libheif's words: whole boxes, one missing.
        const std::size_t fileTypeEnd = static_cast<unsigned char>(bytes[3]);
        ASSERT_EQ(bytes.substr(0, 3), std::string(3, '\0'));
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            try {
                HeifReader reader(bytesOf(bytes.substr(0, length)), format);
                readAll(reader);
                ADD_FAILURE() << "a cut at " << length << " bytes was decoded";
            } catch (const PictureError& error) {
                const std::string message = error.what();
                const char* want = length == 0             ? " data is corrupt: the file is empty"
                                   : length < 8            ? " data is corrupt: Invalid input: No 'ftyp' box"
                                   : length == fileTypeEnd ? " data is corrupt: Invalid input: No 'meta' box"
                                                           : " data is corrupt: the data ends early";
                EXPECT_EQ(message, format + want) << length;
            }
        }
        struct Case {
            std::uint32_t width;
            std::uint32_t height;
            std::string message;
        };
        // Past the pixel count (though within libheif's side limit), past
        // libheif's side limit, and sizes libheif refuses to decode.
        for (const Case& c :
             {Case{20001, 20000,
                   format + " image is too large (20001 x 20000 pixels; the limit is 400000000)"},
              Case{0xFFFFFFFF, 0xFFFFFFFF,
                   format + " image is too large (4294967295 x 4294967295 pixels; the limit is 400000000)"},
              Case{40000, 100,
                   format + " image is too large (40000 x 100 pixels; the limit is 32768 pixels a side)"},
              Case{0, 0, format + " data is corrupt: the image has no size"}}) {
            SCOPED_TRACE(c.width);
            try {
                HeifReader reader(bytesOf(withDeclaredSize(bytes, c.width, c.height)), format);
                readAll(reader);
                ADD_FAILURE() << "decoded a picture declaring " << c.width << " x " << c.height;
            } catch (const PictureError& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
        // A header that says more than the coded picture holds.
        try {
            HeifReader reader(bytesOf(withDeclaredSize(bytes, 66, 42)), format);
            readAll(reader);
            ADD_FAILURE() << "decoded a picture whose header is twice its size";
        } catch (const PictureError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(format + " data is corrupt: ", 0), 0u) << error.what();
        }
    }
}

// A picture in a file on disk is read by libheif where it asks, the file
// not held: the same pixels as heif-convert's, and a file cut at any length
// told as the data ending early, as from memory.
TEST_F(HeifFiles, FilesOnDiskDecodeAndAreToldCutAsFromMemory)
{
    writePng(dir / "in.png", picture(33, 21, 4, 8, 7));
    run(dir, "heif-enc -q 50 in.png -o a.heic");
    run(dir, "avifenc in.png a.avif");
    for (const char* name : {"a.heic", "a.avif"}) {
        SCOPED_TRACE(name);
        const std::string format = std::string(name) == "a.heic" ? "HEIC" : "AVIF";
        run(dir, std::string("heif-convert --quiet ") + name + " ref.png");
        HeifReader whole(dotmosaic::InputFile::open((dir / name).string()), format);
        ASSERT_EQ(whole.width(), 33);
        ASSERT_EQ(whole.height(), 21);
        EXPECT_EQ(readAll(whole), overBlack(readPng(dir / "ref.png")));

        const std::string bytes = testfiles::readFile(dir / name);
        const std::size_t fileTypeEnd = static_cast<unsigned char>(bytes[3]);
        for (std::size_t length = 1; length < bytes.size(); ++length) {
            testfiles::writeFile(dir / "cut", bytes.substr(0, length));
            try {
                HeifReader reader(dotmosaic::InputFile::open((dir / "cut").string()), format);
                readAll(reader);
                ADD_FAILURE() << "a cut at " << length << " bytes was decoded";
            } catch (const PictureError& error) {
                const char* want = length < 8              ? " data is corrupt: Invalid input: No 'ftyp' box"
                                   : length == fileTypeEnd ? " data is corrupt: Invalid input: No 'meta' box"
                                                           : " data is corrupt: the data ends early";
                EXPECT_EQ(std::string(error.what()), format + want) << length;
            }
        }
    }
}

std::string big16(std::uint32_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string big32(std::uint32_t v)
{
    return big16(v >> 16) + big16(v & 0xFFFF);
}

std::string box(const char* type, const std::string& content)
{
    return big32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

std::string fullBox(const char* type, int version, const std::string& content)
{
    return box(type, std::string{static_cast<char>(version), 0, 0, 0} + content);
}

// An AVIF file whose primary image (item 1) is a grid or an overlay
// ("grid", "iovl") of `width` x `height` by its size property, with
// `fields` as its data, kept in the item data box in two extents when
// `split` is not 0 (the first `split` bytes, then the rest). It places
// item 2, an AV1 picture of `tileSide` pixels a side (its coded data and
// configuration box given), `placements` times.
std::string derivedAvif(const char* type, std::uint32_t width, std::uint32_t height,
                        const std::string& fields, std::size_t split, int placements, std::uint32_t tileSide,
                        const std::string& av1Config, const std::string& tile)
{
    using namespace std::string_literals;
    const std::string fileType = box("ftyp", "avif"s + big32(0) + "avifmif1miaf");
    const auto meta = [&](std::uint32_t tileAt) {
        const auto entry = [](std::uint32_t id, const char* itemType) {
            return fullBox("infe", 2, big16(id) + big16(0) + itemType + '\0');
        };
        std::string references = big16(1) + big16(static_cast<std::uint32_t>(placements));
        for (int i = 0; i < placements; ++i)
            references += big16(2);
        const std::string properties =
            box("ipco", fullBox("ispe", 0, big32(width) + big32(height)) +
                            fullBox("ispe", 0, big32(tileSide) + big32(tileSide)) + av1Config);
        // Item 1 has property 1, its size; item 2 property 2, its size, and
        // 3, its coding (essential).
        const std::string associations = big32(2) + big16(1) + "\x01\x01"s + big16(2) + "\x02\x02\x83"s;
        // Version 1: 32-bit offsets and lengths; item 1 in the item data
        // box (construction method 1), item 2 in the file.
        const std::uint32_t extents = split == 0 ? 1 : 2;
        std::string locations = "\x44\x00"s + big16(2) + big16(1) + big16(1) + big16(0) + big16(extents);
        if (split == 0)
            locations += big32(0) + big32(static_cast<std::uint32_t>(fields.size()));
        else
            locations += big32(0) + big32(static_cast<std::uint32_t>(split)) +
                         big32(static_cast<std::uint32_t>(split)) +
                         big32(static_cast<std::uint32_t>(fields.size() - split));
        locations += big16(2) + big16(0) + big16(0) + big16(1) + big32(tileAt) +
                     big32(static_cast<std::uint32_t>(tile.size()));
        return fullBox("meta", 0,
                       fullBox("hdlr", 0, big32(0) + "pict" + std::string(13, '\0')) +
                           fullBox("pitm", 0, big16(1)) + fullBox("iloc", 1, locations) +
                           fullBox("iinf", 0, big16(2) + entry(1, type) + entry(2, "av01")) +
                           fullBox("iref", 0, box("dimg", references)) +
                           box("iprp", properties + fullBox("ipma", 0, associations)) + box("idat", fields));
    };
    const std::size_t tileAt = fileType.size() + meta(0).size() + 8;
    return fileType + meta(static_cast<std::uint32_t>(tileAt)) + box("mdat", tile);
}

// The fields of a grid of rows x columns tiles on a width x height canvas
// (16-bit sizes), and of an overlay of one picture at (0, 0) on a black one.
std::string gridFields(int rows, int columns, std::uint32_t width, std::uint32_t height)
{
    return std::string{0, 0, static_cast<char>(rows - 1), static_cast<char>(columns - 1)} + big16(width) +
           big16(height);
}

std::string overlayFields(std::uint32_t width, std::uint32_t height)
{
    return std::string(2, '\0') + big16(0) + big16(0) + big16(0) + big16(0xFFFF) + big16(width) +
           big16(height) + big32(0);
}

TEST_F(HeifFiles, CanvasesAreJudgedByAllTheirDataAndWhatTheirImagesCover)
{
    // One flat 64 x 64 AV1 picture, lossless, its colour R 0x30, G 0x60,
    // B 0x90: its coded data and its configuration box, taken from the file.
    Samples flat{64, 64, 3, 8, {}};
    for (int i = 0; i < 64 * 64; ++i)
        flat.values.insert(flat.values.end(), {0x30, 0x60, 0x90});
    writePng(dir / "flat.png", flat);
    run(dir, "avifenc -l flat.png flat.avif");
    const std::string file = testfiles::readFile(dir / "flat.avif");
    const auto boxAt = [&](const char* type) {
        const std::size_t at = file.find(type);
        if (at == std::string::npos || at < 4)
            throw std::runtime_error(std::string("no ") + type);
        const auto size = static_cast<std::size_t>(static_cast<unsigned char>(file[at - 2]) << 8 |
                                                   static_cast<unsigned char>(file[at - 1]));
        return file.substr(at - 4, size);
    };
    const std::string av1Config = boxAt("av1C");
    const std::string tile = boxAt("mdat").substr(8);

    // A 2 x 2 grid of the one picture, its fields in one extent or two: a
    // 128 x 128 picture of its colour.
    for (const std::size_t split : {std::size_t{0}, std::size_t{4}, std::size_t{7}}) {
        SCOPED_TRACE(split);
        const std::string grid =
            derivedAvif("grid", 128, 128, gridFields(2, 2, 128, 128), split, 4, 64, av1Config, tile);
        HeifReader reader(bytesOf(grid), "AVIF");
        ASSERT_EQ(reader.width(), 128);
        ASSERT_EQ(reader.height(), 128);
        EXPECT_EQ(readAll(reader), std::vector<std::uint32_t>(128 * 128, 0x906030));
    }

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"grid whose canvas is in its second extent",
         derivedAvif("grid", 128, 128, gridFields(2, 2, 32752, 32752), 4, 4, 64, av1Config, tile),
         "AVIF image is too large (32752 x 32752 pixels; the limit is 400000000)"},
        {"overlay of one small picture on a vast canvas",
         derivedAvif("iovl", 20000, 20000, overlayFields(20000, 20000), 0, 1, 64, av1Config, tile),
         "AVIF image is too large for the images it is made of (20000 x 20000 pixels; the limit is 4194304)"},
        {"grid of one tile placed 157 x 157 times",
         derivedAvif("grid", 157 * 64, 157 * 64, gridFields(157, 157, 157 * 64, 157 * 64), 0, 157 * 157, 64,
                     av1Config, tile),
         "AVIF image is too large for the images it is made of (10048 x 10048 pixels; the limit is 4194304)"},
    };
    const auto messageOf = [](const std::string& bytes) -> std::string {
        try {
            HeifReader reader(bytesOf(bytes), "AVIF");
            readAll(reader);
        } catch (const PictureError& error) {
            return error.what();
        }
        return "decoded";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf(c.bytes), c.message);
        // Refused before libheif sizes the canvas: within the file and a
        // little more.
        if (!kAddressSanitizer) {
            EXPECT_EQ(memorylimit::withinMemory(std::uint64_t{100} << 20,
                                                [&] { return messageOf(c.bytes) == c.message ? 0 : 1; }),
                      0);
        }
    }
}

TEST(HeifFormats, TheFileTypeBoxTellsHeicFromAvif)
{
    using namespace std::string_literals;
    struct Case {
        std::string first;
        bool heic;
        bool avif;
    };
    const auto box = [](const std::string& brands) {
        const std::string size{0, 0, 0, static_cast<char>(8 + brands.size())};
        return size + "ftyp" + brands;
    };
    for (const Case& c : {
             Case{box("heic\0\0\0\0mif1heic"s), true, false},
             Case{box("mif1\0\0\0\0mif1heic"s), true, false},
             Case{box("heix\0\0\0\0"s), true, false},
             Case{box("msf1\0\0\0\0hevc"s), true, false},
             Case{box("avif\0\0\0\0mif1miaf"s), false, true},
             Case{box("mif1\0\0\0\0mif1avif"s), false, true},
             Case{box("avis\0\0\0\0"s), false, true},
             Case{box("isom\0\0\0\0mp41"s), false, false}, // a video
             Case{box("mif1\0\0\0\0"s).substr(0, 11), false, false},
             Case{"\0\0\0\x18"
                  "ftypqt  "s,
                  false, false},
             Case{"RIFF\0\0\0\0WEBP"s, false, false},
         }) {
        const std::span<const std::uint8_t> first(reinterpret_cast<const std::uint8_t*>(c.first.data()),
                                                  c.first.size());
        EXPECT_EQ(dotmosaic::kHeicFormat.recognises(first), c.heic) << c.first;
        EXPECT_EQ(dotmosaic::kAvifFormat.recognises(first), c.avif) << c.first;
    }
}

} // namespace
