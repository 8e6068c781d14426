// Writes the hostile pictures of tests/support/HostilePictures.h into a
// folder, to measure the converter on them by hand (/usr/bin/time -v).

#include "HostilePictures.h"
#include "TestFiles.h"

#include <cstdio>
#include <filesystem>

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
    return 0;
}
