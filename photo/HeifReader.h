#pragma once

#include "ColourStage.h"
#include "HeifFormat.h"
#include "InputFile.h"
#include "RowSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct heif_context;
struct heif_image_handle;
struct heif_image;
struct heif_decoding_options;

namespace dotmosaic {

// A HEIF picture, HEIC (HEVC through libde265) or AVIF (AV1 through dav1d or
// aom), decoded by libheif: the file's primary image, shown as a viewer shows
// it, with its rotation, mirroring and clean aperture applied by libheif.
//
// The constructor reads the file's boxes and refuses a picture over
// kMaxPixels, as stored or as shown, before anything is decoded. The first row
// asked for decodes the whole image (a grid image's tiles on as many threads
// as the machine has cores) to planes of RGB, and alpha, at the image's own
// depth: 8 bits, or 16 bits a sample for 10 and 12-bit pictures (interleaved
// samples where the planes differ in depth); the file's bytes are then let go. Samples deeper than 8 bits are
// rounded to the nearest 8-bit value; alpha is composited over black (colours stored premultiplied by their
// alpha are already over black).
//
// An opaque 8-bit AVIF shown as stored (one AV1 picture, no rotation,
// mirror or crop, with a colour information box) is decoded by dav1d itself
// instead, and its rows are made from dav1d's picture as they are read, by
// libheif's own arithmetic (its matrices and ranges, chroma taken from the
// sample covering each pixel, single-precision sums): the same pixels,
// without libheif's copy of the picture and its RGB planes. Anything dav1d
// refuses there is decoded by libheif after all, which says what is wrong.
//
// The colours then become sRGB (see ColourStage): through the ICC profile
// the file embeds, else through the code points of its colour information
// box (nclx); the matrix and range of that box are libheif's, in its
// conversion of the decoded samples to RGB.
//
// A grid or overlay image is checked before libheif makes its canvas: the
// canvas its fields declare (from all the pieces its data lies in) must be
// the image's size, and no more than a few times what its distinct images
// cover, so that a tile placed thousands of times, or one small picture on a
// vast canvas, is refused at once.
//
// Errors throw PictureError: "HEIC data is corrupt: REASON" (or AVIF, as the
// format is named) with libheif's reason, "HEIC image is too large (...)"
// over kMaxPixels or over 32768 pixels a side, "HEIC image is too large for
// the images it is made of (...)" for such a canvas, "Unsupported HEIC
// format: REASON" where libheif has no decoder for the image's coding.
class HeifReader : public RowSource {
public:
    // `bytes` is the whole file; `format` names it in messages ("HEIC",
    // "AVIF").
    explicit HeifReader(std::vector<std::uint8_t> bytes, std::string_view format = "HEIF");
    // The same from a file: a regular file is read whole for the checks of
    // its boxes, then let go, and libheif reads from the file what it
    // decodes, so that the file is not held beside the decoded frame.
    HeifReader(InputFile file, std::string_view format);
    ~HeifReader() override;
    HeifReader(const HeifReader&) = delete;
    HeifReader& operator=(const HeifReader&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    PictureHeader header() const override { return header_; }
    bool setDecodeOptions(const DecodeOptions& options) override;

    // The primary image's colour information as the file states it: an ICC
    // profile's bytes (empty when the file has none), and
    // the colour information box's code points (ITU-T H.273) where the file
    // has one. Both may be given.
    struct CodePoints {
        std::uint16_t colourPrimaries = 2; // 2: unspecified
        std::uint16_t transferCharacteristics = 2;
        std::uint16_t matrixCoefficients = 2;
        bool fullRange = false;
    };
    const std::vector<std::uint8_t>& iccProfile() const { return header_.icc; }
    const std::optional<CodePoints>& codePoints() const { return codePoints_; }

private:
    struct Release {
        void operator()(heif_context* context) const;
        void operator()(const heif_image_handle* handle) const;
        void operator()(heif_image* image) const;
    };

    struct FileSource;
    struct Av1Picture;

    void open();
    [[noreturn]] void fail(const char* what, int code, int subcode, const char* message) const;
    void decode();
    // Decodes av1_ with dav1d; false (and nothing held) when dav1d refuses
    // it or its picture is not the one expected.
    bool decodeAv1();
    void readAv1Row(int y, int x0, int count, std::uint32_t* out);
    // Decodes to RGB planes (heif_chroma_444) or interleaved samples; false
    // when what libheif gives is not that at the size and depth expected.
    bool decodeTo(int chroma, bool deep, const heif_decoding_options* options);

    std::vector<std::uint8_t> bytes_;
    std::string format_;
    std::unique_ptr<FileSource> source_; // libheif reads through it while the context lives
    bool boxesRunPastTheEnd_ = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> sizeOverSide_; // an image size past 32768
    std::unique_ptr<heif_context, Release> context_;
    std::unique_ptr<const heif_image_handle, Release> handle_;
    std::unique_ptr<heif_image, Release> image_;
    int width_ = 0;
    int height_ = 0;
    bool alpha_ = false;
    bool onOneProcessor_ = false; // decoded with the thread held to one processor
    std::optional<CodePoints> codePoints_;
    PictureHeader header_;
    ColourStage colour_;
    // The decoded image's planes of red, green, blue and alpha, or (when
    // interleaved_) its one plane of interleaved samples.
    std::array<const std::uint8_t*, 4> planes_{};
    std::array<std::size_t, 4> strides_{};
    bool interleaved_ = false;
    int maxSample_ = 255; // 2^depth - 1
    bool premultiplied_ = false;
    // An opaque 8-bit AV1 picture shown as stored: its coded data until it
    // is decoded, then dav1d's picture and the matrix's factors (R from Cr,
    // G from Cb and Cr, B from Cb).
    std::vector<std::uint8_t> av1_;
    std::unique_ptr<Av1Picture> av1Picture_;
    std::array<float, 4> factors_{};
};

// The HEIC and AVIF formats (see HeifFormat.h), opened by this reader.
extern const PictureFormat kHeicFormat;
extern const PictureFormat kAvifFormat;

} // namespace dotmosaic
