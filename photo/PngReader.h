#pragma once

#include "ColourStage.h"
#include "InputFile.h"
#include "PictureFormat.h"
#include "RowSource.h"
#include "StickyFailure.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct spng_ctx;

namespace dotmosaic {

// A PNG picture, decoded by libspng. The constructor reads the header;
// a non-interlaced picture is then decoded row by row as rows are asked for,
// an interlaced one whole at the first row asked for. Either way rows are
// held as the file stores them (packed 1, 2 and 4-bit samples, palette
// indices, 16-bit samples), and only the pixels asked for become colours.
//
// Pixels: palettes and grey expand to RGB, 1, 2 and 4-bit samples scale to
// 8 bits, 16-bit samples round to the nearest 8-bit value, alpha (also from a
// tRNS chunk) is composited over black, then an embedded ICC profile (iCCP)
// turns the colours into sRGB (see ColourStage); gamma, chromaticities and
// sBIT are ignored. The chunks of that kind, text and any other ancillary
// chunk but tRNS are dropped unread as the file is opened (iCCP's contents
// kept aside), so that any number of them costs nothing.
//
// Errors throw PictureError: "PNG data is corrupt: REASON" with libspng's
// reason, or ours when the image data is too short to fill the declared rows
// (deflate packs at most about 1032 bytes into one), or "PNG image is too
// large (...)" over kMaxPixels, told from the header before libspng reads it.
class PngReader : public RowSource {
public:
    // The file is read through a fixed block as libspng asks for it, and
    // once before, for its chunks' headers: not held whole.
    explicit PngReader(InputFile file);
    // `bytes` is the whole file.
    explicit PngReader(std::vector<std::uint8_t> bytes);
    ~PngReader() override;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    PictureHeader header() const override { return header_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;
    bool setDecodeOptions(const DecodeOptions& options) override;

private:
    struct ContextFree {
        void operator()(spng_ctx* ctx) const;
    };
    struct ChunkStream;

    [[noreturn]] void fail(int error);

    void start();
    const std::uint8_t* decodedRow(int y);
    // The pixels x0 on of a decoded row, handed to the colour stage.
    void colourRow(const std::uint8_t* row, int x0, int count, std::uint32_t* out);
    // Pixels of samples of up to 8 bits (packed or not) through `entry`,
    // which makes each sample a pixel.
    template <class Entry>
    void samplesRow(const std::uint8_t* row, int x0, int count, std::uint32_t* out, Entry&& entry);

    InputFile file_;
    std::unique_ptr<ChunkStream> stream_; // reads file_; used by ctx_
    std::unique_ptr<spng_ctx, ContextFree> ctx_;
    int width_ = 0;
    int height_ = 0;
    int colourType_ = 0;
    int bitDepth_ = 8;
    bool interlaced_ = false;
    bool started_ = false;
    // tRNS: the colour that is transparent (grey or RGB, at the file's depth),
    // or the palette's alpha.
    bool hasTransparentColour_ = false;
    std::uint16_t transparent_[3] = {0, 0, 0};
    Rgba8 palette_[256] = {}; // with the tRNS chunk's alpha; missing entries black
    std::size_t rowBytes_ = 0;
    int rowY_ = -1;                 // the row in row_ (streaming)
    std::vector<std::uint8_t> row_; // one row as stored, or the whole picture when interlaced
    PictureHeader header_;
    ColourStage colour_;
    // Once libspng has failed, its state is not to be used again.
    StickyFailure failure_;
};

// The PNG format: .png files, and files that begin with the PNG signature.
// Whether a file's first bytes (see PictureFormat::recognises) are the
// eight of every PNG file: 89 "PNG" CR LF 1A LF.
bool hasPngSignature(std::span<const std::uint8_t> first);

extern const PictureFormat kPngFormat;

// The ICC profile of a PNG iCCP chunk's contents (a name, a compression
// method, the zlib stream), inflated; empty when the chunk is damaged.
std::vector<std::uint8_t> iccFromPngChunk(std::span<const std::uint8_t> chunk);

} // namespace dotmosaic
