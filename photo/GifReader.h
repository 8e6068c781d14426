#pragma once

#include "ColourStage.h"
#include "InputFile.h"
#include "PictureFormat.h"
#include "RowSource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct GifFileType;

namespace dotmosaic {

struct GifSource;

// A GIF picture, decoded by giflib: its first frame, on its logical screen.
// The constructor reads the screen, the extensions before the first frame and
// the frame's descriptor; rows are then decoded as they are asked for. A
// frame stored row by row streams; an interlaced one keeps the even rows of
// its first three passes as they decode (at most half the frame, one byte a
// pixel, never more than its data has given) and streams the odd rows of its
// last pass.
//
// Pixels: the frame's colour table (else the screen's), the transparent
// colour of its graphic control extension as black, and so is the screen
// outside the frame and any index past the table (the page's black, as alpha
// over black gives for PNG). A frame that reaches past its screen is cut to
// it; one wholly outside leaves the screen black. A screen declared 0 wide or
// high takes the frame's own size (a picture of no pixels is refused). Later
// frames are not read.
//
// The frame's image data is read to its end once the last row is asked for,
// so that a file cut anywhere in it is refused, never shown in part.
//
// Errors throw PictureError: "GIF data is corrupt: REASON" with giflib's
// reason or ours (also for a frame larger than the rest of the file could
// fill), "GIF image is too large (...)" over kMaxPixels (the screen or the
// frame); both told from the header before anything is allocated for it.
class GifReader : public RowSource {
public:
    explicit GifReader(InputFile file);
    // `bytes` is the whole file.
    explicit GifReader(std::vector<std::uint8_t> bytes);
    ~GifReader() override;
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    PictureHeader header() const override { return header_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;

private:
    struct GifClose {
        void operator()(GifFileType* gif) const;
    };

    [[noreturn]] void fail();
    // The next line of the frame in file order into line_.
    void nextLine();
    // The interlaced frame's first three passes into even_.
    void readEvenRows();
    // The rest of the frame's lines, once the last row is read.
    void finish();

    std::unique_ptr<GifSource> source_;
    std::unique_ptr<GifFileType, GifClose> gif_;
    int width_ = 0;
    int height_ = 0;
    // The frame, in screen coordinates, and the part of it on the screen:
    // frame rows [0, shownRows_) and columns [0, shownColumns_).
    int left_ = 0;
    int top_ = 0;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    int shownRows_ = 0;
    int shownColumns_ = 0;
    bool interlaced_ = false;
    Rgba8 palette_[256] = {}; // the transparent entry's alpha 0; missing entries black
    PictureHeader header_;
    ColourStage colour_; // no profile: lays the transparent pixels over black
    int linesRead_ = 0;  // the frame's lines decoded, in file order
    int lineRow_ = -1;   // the frame row in line_
    bool finished_ = false;
    std::vector<std::uint8_t> line_; // one line of the frame, as indices
    std::vector<std::uint8_t> even_; // interlaced: the shown part of the even rows, in file order
};

// The GIF format: .gif files, and files that begin with "GIF87a" or "GIF89a".
// Whether a file's first bytes (see PictureFormat::recognises) are
// "GIF87a" or "GIF89a".
bool hasGifSignature(std::span<const std::uint8_t> first);

extern const PictureFormat kGifFormat;

} // namespace dotmosaic
