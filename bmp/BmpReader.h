#pragma once

#include "BmpLayout.h"
#include "BmpRowDecoder.h"
#include "ByteCursor.h"
#include "InputFile.h"
#include "Picture.h"
#include "PictureFormat.h"
#include "RleRows.h"
#include "RowSource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dotmosaic {

// A Windows or OS/2 bitmap read row by row. The constructor reads the headers
// (BmpLayout); uncompressed rows are then read from the file a block at a time
// as they are asked for, and compressed ones are unpacked from the stream
// (RleRows), so memory stays small whatever the picture's size: the file's
// bytes at most, for a compressed picture. Errors are the layout's messages,
// and "Stream read error" when the file turns out shorter than it was.
class BmpReader final : public RowSource {
public:
    explicit BmpReader(InputFile file);

    int width() const override { return layout_.width; }
    int height() const override { return layout_.height; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    bool readsRowsInAnyOrder() const override { return true; }

private:
    // The file's bytes [offset, offset + size), from a block read around them.
    const std::uint8_t* fileBytes(std::uint64_t offset, std::size_t size, bool backwards);

    InputFile file_;
    ByteCursor cursor_;
    BmpLayout layout_;
    BmpRowDecoder decoder_;
    std::unique_ptr<RleRows> rle_;
};

// The BMP format: .bmp files, and files that begin "BM".
// Whether a file's first bytes (see PictureFormat::recognises) begin with
// "BM": a Windows or OS/2 bitmap.
bool hasBmpSignature(std::span<const std::uint8_t> first);

extern const PictureFormat kBmpFormat;

// The formats of a program that reads bitmaps alone (the window).
inline constexpr const PictureFormat* kBitmaps[] = {&kBmpFormat};

} // namespace dotmosaic
