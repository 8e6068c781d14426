// Writes the hostile pictures of tests/support/HostilePictures.h into a
// folder, to measure the converter on them by hand (/usr/bin/time -v).

#include "HostilePictures.h"
#include "TestFiles.h"

#include <webp/encode.h>

#include <cstdio>
#include <filesystem>

// Writes the hostile test pictures into the folder named by its one argument, creating that folder
// if needed, so the converter can be run and measured on each file in turn. Any other argument
// count prints the usage and returns 2. Most files come straight from the helper functions, and
// each file's name says what it declares. One lossy WebP is built here: 64 x 64 noise is encoded,
// and then the size in its frame header is overwritten.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-hostile-pictures FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    using namespace testfiles;
    writeFile(dir / "cut-wide.png", cutWidePng());
    writeFile(dir / "wide-1bit.png", wideOneBitPng());
    writeFile(dir / "wide-2rows.png", wideOneBitPng(200000000, 2));
    writeFile(dir / "wide-1bit.bmp", wideOneBitBmp());
    writeFile(dir / "wide-rle8.bmp", wideRle8Bmp());
    writeFile(dir / "columns-40x23.bmp", columnsBmp(40, 23));
    writeFile(dir / "one.bmp", columnsBmp(1, 1));
    writeFile(dir / "cut-interlaced.png", cutInterlacedPng());
    writeFile(dir / "interlaced-1bit.png", interlacedOneBitPng());
    writeFile(dir / "cut-turned.jpg", cutTurnedJpeg());
    writeFile(dir / "cut-rle8.bmp", cutRle8Bmp());
    writeFile(dir / "text-1001.png", pngWithText(1001));
    writeFile(dir / "declares-2147483647x1.png", pngDeclaring(2147483647u, 1));
    writeFile(dir / "declares-65535x1.jpg", jpegClaiming(noiseJpeg(16, 16), 65535, 1));
    writeFile(dir / "declares-20000x20000.bmp", bmpDeclaring(20000, 20000));
    writeFile(dir / "declares-20000x20000.png", pngDeclaring(20000, 20000));
    writeFile(dir / "declares-progressive-20000x20000.jpg", progressiveJpegClaiming(20000, 20000));
    {
        // The noise comes from a fixed linear congruential step with seed 1, so every run writes
        // the same file; each pixel keeps 24 bits of the state after dropping its low 8.
        std::vector<std::uint32_t> noise(64 * 64);
        std::uint32_t seed = 1;
        for (std::uint32_t& pixel : noise)
            pixel = (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFFFF;
        // A lossy WebP whose frame claims 16383 x 16383.
        std::vector<std::uint8_t> rgb(64 * 64 * 3);
        // Byte i takes channel i % 3 of pixel i / 3: bytes 0, 1 and 2 are bits 0-7, 8-15 and 16-23
        // of pixel 0.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(noise[i / 3] >> (8 * (i % 3)));
        std::uint8_t* out = nullptr;
        // The buffer in `out` belongs to libwebp, so it is copied into `webp` before WebPFree
        // releases it.
        const std::size_t size = WebPEncodeRGB(rgb.data(), 64, 64, 64 * 3, 90, &out);
        std::string webp(reinterpret_cast<const char*>(out), size);
        WebPFree(out);
        const std::size_t start = webp.find("\x9D\x01\x2A");
        // The two bytes after the marker and the two after those become FF then 3F, low byte
        // first, which gives 0x3FFF = 16383 for both width and height.
        webp[start + 3] = webp[start + 5] = '\xFF';
        webp[start + 4] = webp[start + 6] = '\x3F';
        writeFile(dir / "declares-16383x16383-lossy.webp", webp);
    }
    writeFile(dir / "declares-16384x16384-lossless.webp", hostileWebpHeader());
    writeFile(dir / "declares-one-jpeg-strip.tif", tiffDeclaringOneJpegStrip());
    writeFile(dir / "declares-one-fax-strip.tif", tiffDeclaringOneFaxStrip());
    writeFile(dir / "declares-one-strip.tif", tiffDeclaringOneStrip(1));
    writeFile(dir / "declares-one-deflate-strip.tif", tiffDeclaringOneStrip(8));
    writeFile(dir / "declares-one-deflate-tile.tif", tiffDeclaringOneTile());
    writeFile(dir / "declares-one-tile.tif", tiffDeclaringOneTile(1));
    writeFile(dir / "declares-one-deflate-strip-turned.tif", tiffDeclaringOneStrip(8, 6));
    // Only the first 98000 bytes are kept, so the file ends early.
    writeFile(dir / "declares-interlaced-98k.gif", gifOfZeros(20000, 20000, true, 87000).substr(0, 98000));
    writeFile(dir / "declares-interlaced-padded.gif", gifOfZeros(20000, 20000, true, 40000, 160000));
    return 0;
}
