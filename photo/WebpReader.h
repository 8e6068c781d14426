#pragma once

#include "ColourStage.h"
#include "PictureFormat.h"
#include "RowSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dotmosaic {

// A WebP picture (lossy or lossless), decoded whole by libwebp at the first
// row asked for. Alpha is composited over black, then an embedded ICC
// profile (ICCP) turns the colours into sRGB (see ColourStage). An animation
// gives its first frame, found by libwebp's demuxer, on a canvas of the
// animation's size: where the frame does not cover it, the canvas is black
// (the background colour the file names is a hint that viewers ignore).
//
// A file's header may claim a huge picture in a few bytes: before a buffer
// of more than kFirstRowsAbove bytes is taken for the whole, libwebp decodes
// the first kFirstRows rows alone, so that data that holds no picture is
// refused for what it holds. The buffer is then taken from the system
// untouched, its pages given only as libwebp writes rows into them.
//
// Errors throw PictureError: "WebP data is corrupt: REASON" with libwebp's
// reason, "WebP image is too large (...)" over kMaxPixels.
class WebpReader : public RowSource {
public:
    // `bytes` is the whole file.
    explicit WebpReader(std::vector<std::uint8_t> bytes);

    int width() const override { return width_; }
    int height() const override { return height_; }
    PictureHeader header() const override { return header_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    // An opaque picture is decoded at exactly the options' smallest size, by
    // libwebp's own scaling as it decodes (an area average), so the whole
    // picture is never held. One with alpha keeps its size: libwebp scales its
    // colours apart from their alpha, which would not lay them over black.
    bool setDecodeOptions(const DecodeOptions& options) override;

private:
    static constexpr int kFirstRows = 16;
    static constexpr std::size_t kFirstRowsAbove = std::size_t{4} << 20;

    struct Size {
        int width = 0;
        int height = 0;
    };

    // An animation: where its first frame lies in the file and on the canvas.
    void findFirstFrame();
    // Decodes the frame's first rows at its stored size, and drops them.
    void decodeFirstRows();
    void decode();

    std::vector<std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    bool opaque_ = false;
    bool scaled_ = false; // decoded at width_ x height_, smaller than stored
    // What is decoded: the whole file, or an animation's first frame, which
    // covers frameWidth_ x frameHeight_ of the canvas from frameX_, frameY_.
    std::size_t frameOffset_ = 0;
    std::size_t frameSize_ = 0;
    int frameX_ = 0;
    int frameY_ = 0;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    Size stored_;                          // the frame's size in the file, before any smaller decode
    std::unique_ptr<std::uint8_t[]> rgba_; // the decoded frame, 4 bytes a pixel; not zeroed
    PictureHeader header_;
    ColourStage colour_;
};

// The WebP format: .webp files, and RIFF files that hold WebP.
// Whether a file's first bytes (see PictureFormat::recognises) are a RIFF
// container (its size in between) holding WebP: "RIFF" ... "WEBP".
bool hasWebpSignature(std::span<const std::uint8_t> first);

extern const PictureFormat kWebpFormat;

// The ICC profile of a WebP file (the whole file): its ICCP chunk, where the
// extended header (VP8X) says there is one; empty otherwise.
std::vector<std::uint8_t> iccFromWebp(std::span<const std::uint8_t> file);

} // namespace dotmosaic
