#pragma once

#include "ColourStage.h"
#include "InputFile.h"
#include "Orientation.h"
#include "Picture.h"
#include "PictureFormat.h"
#include "RowSource.h"
#include "StickyFailure.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dotmosaic {

// A JPEG picture, decoded by libjpeg-turbo. The constructor reads the
// headers; rows are then decoded as they are asked for. A baseline picture
// streams row by row; a progressive one is taken in whole by libjpeg first.
//
// The EXIF orientation (see exifOrientation) is applied, so that a phone's
// photo stands upright: for orientations 5 to 8 width and height swap. Those,
// and the ones that turn the picture upside down (3, 4), are decoded whole
// when read as shown; a resize that shrinks reads the stored rows instead
// (stored()), streamed, and turns its small page.
// Grey pictures expand to RGB. An embedded ICC profile (APP2 markers)
// turns the colours into sRGB as each row is decoded (see ColourStage);
// CMYK and YCCK pictures are decoded through theirs, or without one by the
// plain conversion; their inks are inverted, as Adobe's programs write them.
//
// The file is read through a fixed block as libjpeg asks for it, not held
// whole: each picture would otherwise fault in fresh pages as large as its
// file, which with several jobs at once costs more than the decode at 1/8.
//
// Errors throw PictureError: "JPEG data is corrupt: REASON" with libjpeg's
// reason, also for the faults libjpeg only warns about and decodes past (a
// truncated file, bad Huffman codes), since those give a damaged picture,
// but not for stray bytes before a marker, which leave every pixel decoded;
// "JPEG image is too large (...)" over kMaxPixels.
class JpegReader : public RowSource {
public:
    explicit JpegReader(InputFile file);
    // `bytes` is the whole file.
    explicit JpegReader(std::vector<std::uint8_t> bytes);
    ~JpegReader() override;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    // The EXIF orientation that is applied, 1 to 8.
    int orientation() const { return orientation_; }
    PictureHeader header() const override { return header_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    // Decodes at 1/2, 1/4 or 1/8 of the stored size, each side rounded up
    // (libjpeg's DCT scaling): the smallest that keeps the options' smallest
    // size.
    bool setDecodeOptions(const DecodeOptions& options) override;
    Stored stored() override
    {
        if (orientation_ < 3)
            return {};
        return {&storedRows_, orientation_};
    }
    // Decoded smaller, a decoded pixel covers scale x scale of the
    // stored ones, those of the last column and row what the partial block
    // holds; as shown, that edge may come first.
    Coverage coverageX() const override;
    Coverage coverageY() const override;

private:
    // The rows as the file stores them, read top to bottom.
    class StoredRows final : public RowSource {
    public:
        explicit StoredRows(JpegReader& reader) : reader_(reader) {}
        int width() const override { return reader_.storedWidth_; }
        int height() const override { return reader_.storedHeight_; }
        void readRow(int y, int x0, int count, std::uint32_t* out) override
        {
            reader_.readStoredRow(y, x0, count, out);
        }
        Coverage coverageX() const override { return {reader_.scale_, reader_.fullWidth_, false}; }
        Coverage coverageY() const override { return {reader_.scale_, reader_.fullHeight_, false}; }

    private:
        JpegReader& reader_;
    };

    struct Decoder;

    // The colour profile and the kind of pixels, from the header's markers.
    void readColourProfile();

    bool decodeSmaller(int minWidth, int minHeight);
    [[noreturn]] void fail();
    void start();
    // Decodes the next stored row into row_.
    void nextStoredRow();
    // Orientations 3 to 8 read as shown: the whole picture into shown_.
    void turnWhole();
    void readStoredRow(int y, int x0, int count, std::uint32_t* out);

    InputFile file_;
    std::unique_ptr<Decoder> decoder_;
    // Once libjpeg has failed, its state is not to be used again: each later
    // read throws the same failure.
    StickyFailure failure_;
    int storedWidth_ = 0; // as decoded
    int storedHeight_ = 0;
    int fullWidth_ = 0; // as the file stores it, before any smaller decode
    int fullHeight_ = 0;
    int scale_ = 1; // the smaller decode's denominator
    int width_ = 0;
    int height_ = 0;
    int orientation_ = 1;
    bool started_ = false;
    int rowY_ = -1;                  // the stored row in row_
    std::vector<std::uint32_t> row_; // one stored row, 0xXXBBGGRR
    TurnedPicture shown_;            // orientations 3 to 8: the whole picture, read as shown
    StoredRows storedRows_{*this};
    PictureHeader header_;
    ColourStage colour_;
};

// The JPEG format: .jpg and .jpeg files, and files that begin with a start
// of image and a marker.
// Whether a file's first bytes (see PictureFormat::recognises) are a start
// of image and the first marker's FF: FF D8 FF.
bool hasJpegSignature(std::span<const std::uint8_t> first);

extern const PictureFormat kJpegFormat;

// The ICC profile a JPEG carries in its APP2 markers ("ICC_PROFILE", a
// sequence number and a count, then a piece of the profile), joined in their
// numbered order; `markers` are the APP2 markers' contents in file order.
// Empty when there is none, or when the pieces do not add up (one missing,
// one twice, counts that disagree): a broken profile is ignored.
std::vector<std::uint8_t> iccFromJpegMarkers(std::span<const std::span<const std::uint8_t>> markers);

} // namespace dotmosaic
