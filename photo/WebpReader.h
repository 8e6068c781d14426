#pragma once

#include "ColourProfile.h"
#include "PictureFormat.h"
#include "RowSource.h"

#include <cstdint>
#include <vector>

namespace dotmosaic {

// A WebP picture (lossy or lossless), decoded whole by libwebp at the first
// row asked for. An embedded ICC profile (ICCP) turns the colours into sRGB
// (see ColourProfile), then alpha is composited over black. Animations are
// refused.
//
// Errors throw PictureError: "WebP data is corrupt: REASON" with libwebp's
// reason, "WebP image is too large (...)" over kMaxPixels, "Unsupported WebP
// format: animation".
class WebpReader : public RowSource {
public:
    // `bytes` is the whole file.
    explicit WebpReader(std::vector<std::uint8_t> bytes);

    int width() const override { return width_; }
    int height() const override { return height_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    // An opaque picture is decoded at exactly minWidth x minHeight, by
    // libwebp's own scaling as it decodes (an area average), so the whole
    // picture is never held. One with alpha keeps its size: libwebp scales its
    // colours apart from their alpha, which would not lay them over black.
    bool decodeSmaller(int minWidth, int minHeight) override;
    void keepStoredColours() override;

private:
    void decode();

    std::vector<std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    bool opaque_ = false;
    bool scaled_ = false;            // decoded at width_ x height_, smaller than stored
    std::vector<std::uint8_t> rgba_; // the decoded picture, 4 bytes a pixel
    ColourProfile colour_;
};

// The WebP format: .webp files, and RIFF files that hold WebP.
extern const PictureFormat kWebpFormat;

} // namespace dotmosaic
