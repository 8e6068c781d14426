#pragma once

#include "ColourStage.h"
#include "InputFile.h"
#include "Orientation.h"
#include "RowSource.h"
#include "TiffFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dotmosaic {

// A TIFF picture, decoded by libtiff through its RGBA interface: the first
// page, with every compression and photometric kind that interface takes
// (none, LZW, deflate, PackBits, JPEG, CCITT fax for bilevel pictures; grey,
// palette, RGB, YCbCr, CMYK, CIE L*a*b*; 1 to 16 bits a sample, contiguous
// or in planes). The constructor reads the first directory; rows are then
// decoded one strip or one row of tiles at a time as they are asked for, so
// that no more than that piece is held (a picture stored in one strip is
// held whole). The file is read where libtiff asks, not held whole.
//
// Pixels: alpha is laid over black (libtiff's premultiplied colours), and the
// Orientation tag is applied as viewers apply it (numbered as Orientation.h
// numbers them). Mirrored and upside-down pages (2 to 4) are turned by
// libtiff within each piece, streamed as above. The transposed ones (5 to 8)
// swap width and height: read as shown, they are held whole, their stored
// rows kept as they decode (4 bytes a pixel, beside one piece) and turned
// as each row is read (TurnedPicture); a resize that
// shrinks reads the stored rows instead (stored()), a piece at a time, and
// turns its small page.
// An embedded ICC profile (the InterColorProfile tag) then turns the colours
// into sRGB, as each piece is decoded (see ColourStage): an RGB profile on
// RGB and palette pictures, a grey one on grey; a CMYK or Lab picture, which
// the RGBA interface turns into RGB itself, keeps those values.
//
// Errors throw PictureError: "TIFF data is corrupt: REASON" with libtiff's
// first error, "Unsupported TIFF format: REASON" where the RGBA interface
// refuses the picture, "TIFF image is too large (...)" over kMaxPixels, told
// from the directory before anything is allocated for the pixels; "TIFF data
// is corrupt: the data ends early" also where a strip or tile declares more
// than its data could give at its compression's best ratio (uncompressed,
// PackBits, LZW, deflate; JPEG and fax at a bit a block or a row), told from
// the tables before anything is decoded. libtiff itself allocates no single
// block larger than 16 bytes a pixel of the picture (at least 64 MiB),
// whatever its tables declare.
class TiffReader : public RowSource {
public:
    explicit TiffReader(InputFile file);
    // `bytes` is the whole file.
    explicit TiffReader(std::vector<std::uint8_t> bytes);
    ~TiffReader() override;
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    Stored stored() override
    {
        if (orientation_ < 5)
            return {};
        return {&storedRows_, orientation_};
    }

    PictureHeader header() const override { return header_; }
    bool setDecodeOptions(const DecodeOptions& options) override;
    // The first page's embedded ICC profile (the InterColorProfile tag), as
    // stored; empty when there is none.
    const std::vector<std::uint8_t>& iccProfile() const { return header_.icc; }

    struct Handle; // the open file, libtiff's state and its first error

private:
    // The rows as the file stores them, top to bottom (orientations 5 to 8).
    class StoredRows final : public RowSource {
    public:
        explicit StoredRows(TiffReader& reader) : reader_(reader) {}
        int width() const override { return reader_.storedWidth_; }
        int height() const override { return reader_.storedHeight_; }
        void readRow(int y, int x0, int count, std::uint32_t* out) override
        {
            reader_.readFileRow(y, x0, count, out);
        }

    private:
        TiffReader& reader_;
    };

    // Decodes the piece (strip or row of tiles) that holds file row `fileRow`.
    void decodePiece(int fileRow);
    // Reads file row `fileRow` as libtiff gives it (mirrored for 2 and 3; for
    // 5 to 8 as stored), its piece decoded unless held.
    void readFileRow(int fileRow, int x0, int count, std::uint32_t* out);

    int width_ = 0; // as shown
    int height_ = 0;
    int storedWidth_ = 0; // as the file stores it
    int storedHeight_ = 0;
    int orientation_ = 1;              // 5 to 8 when turned here from the stored rows, else 1
    int pieceRows_ = 1;                // file rows in a strip or a row of tiles
    bool bottomUp_ = false;            // shown top row is the file's last (orientations 3, 4)
    int pieceFirst_ = -1;              // the first file row of the piece held
    int pieceCount_ = 0;               // its rows
    std::vector<std::uint32_t> piece_; // ABGR as libtiff gives it, rows as shown (5 to 8: as stored)
    TurnedPicture shown_;              // orientations 5 to 8 read as shown: the whole picture
    PictureHeader header_;
    ColourStage colour_;
    std::vector<std::uint8_t> rawTile_; // an uncompressed tile as read, for libtiff
    StoredRows storedRows_{*this};
    // Last, so that libtiff is closed before the buffers it reads into go.
    std::unique_ptr<Handle> handle_;
};

// The TIFF format (see TiffFormat.h), opened by this reader.
extern const PictureFormat kTiffFormat;

} // namespace dotmosaic
