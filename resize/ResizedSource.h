#pragma once

#include "RowSource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dotmosaic {

// Another picture at a new size, read through as rows are asked for.
//
// Along an axis that shrinks, each pixel is the area-weighted mean of the
// source pixels it covers (the box filter): page pixel i of T covers source
// pixels [i * S / T, (i + 1) * S / T) of S, partly covered ones counting by
// the covered part. Each channel is computed exactly in integers and rounded
// half up: floor(mean + 1/2). Along an axis that grows or keeps its size,
// pixels repeat: page pixel i shows source pixel floor((i + 1/2) * S / T),
// the one under its centre. Either axis may do either.
//
// Memory stays small whatever the sizes: a page row is made a piece at a
// time (at most kPagePiece dots, with the tables for that piece alone), and
// the source is read in pieces of at most `sourcePiece` columns. Source rows
// are read top to bottom; where the page shrinks in height, each page row
// sums the band of source rows under it. A source that may be read in any
// order (a bitmap file) is then summed a narrow piece of the band at a time;
// any other keeps one running sum per source column (32 bytes each) or, when
// the page is narrower than a wide picture, per page column (24 bytes each).
//
// A source shown turned from its stored rows (RowSource::stored) and shrunk
// is resized as stored, the stored rows streamed, and the page is turned
// after: the page is held whole, never the picture. (The box filter gives
// the same dots either way; growing would not, where a centre falls on a
// pixel's edge, so a page that grows reads the source as shown.)
class ResizedSource : public RowSource {
public:
    static constexpr int kPagePiece = 16384;
    static constexpr int kSourcePiece = 65536;

    // `source` must outlive this, and have at least one pixel when width and
    // height are not both its own; width and height are at least 1.
    ResizedSource(RowSource& source, int width, int height, int sourcePiece = kSourcePiece);

    int width() const override { return width_; }
    int height() const override { return height_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;

private:
    // The source pixels page pixel i takes from, along one axis: first to
    // last, with weights firstWeight, the axis's fullWeight for those in
    // between, and lastWeight. An axis that does not shrink takes one pixel,
    // first (= last), at weight 1.
    struct Span {
        int first = 0;
        int last = 0;
        std::uint32_t firstWeight = 1;
        std::uint32_t lastWeight = 1;
    };
    struct Axis {
        Axis(int sourceLength, int length, RowSource::Coverage coverage);
        // The spans of page pixels [i0, i0 + count).
        void spans(std::int64_t i0, int count, Span* out) const;
        // Shrinking: the length of the picture's own pixels (the source's
        // pixel count unless it covers more than one each); else the
        // source's pixel count.
        std::uint64_t sourceSize;
        std::uint64_t size;
        bool shrinks;
        std::uint64_t pixels = 0;     // shrinking: the source's pixel count
        std::uint64_t unit = 1;       // shrinking: a whole source pixel's width, size * its scale
        bool edgeFirst = false;       // shrinking: the partial source pixel is the first
        std::uint32_t divisor = 1;    // the weights' sum: sourceSize when shrinking, else 1
        std::uint32_t fullWeight = 1; // a whole source pixel's weight, unit
    };

    // The whole page from stored_, turned, into turned_.
    void turn();
    // Makes page pixels [x0, x0 + count) of row y, count <= kPagePiece.
    void makePiece(int y, int x0, int count, std::uint32_t* out);
    // Source row y's columns [from, to] into sourceRow_ (to - from < sourcePiece_).
    const std::uint32_t* readSource(int y, int from, int to);
    // Sums the band of source rows `band` covers down each of the columns
    // [from, to], weighted, into columns_ from its start.
    void sumColumns(const Span& band, int from, int to);
    // Sums the band of source rows under a page row across the whole page
    // row, into rowSums_.
    void sumRow(const Span& band);
    // Adds what source columns [from, to] give the piece's page pixels, from
    // their colours, times `weight`, into `sums` (the piece's), ...
    void addPixels(const std::uint32_t* pixels, int from, int to, int count, std::uint64_t weight,
                   std::uint64_t* sums);
    // ... or from the columns' weighted sums down the band.
    void addColumns(const std::uint64_t* columns, int from, int to, int count);

    RowSource& source_;
    std::unique_ptr<ResizedSource> stored_; // a source shown turned: its stored rows resized
    int orientation_ = 1;
    std::vector<std::uint32_t> turned_;
    int width_;
    int height_;
    int sourcePiece_;
    Axis x_;
    Axis y_;
    bool wholeColumns_ = false; // shrinking in height: one running sum per source column
    std::vector<Span> spans_;   // the piece's spans along x
    std::int64_t spansX0_ = -1;
    int spansCount_ = 0;
    std::vector<std::uint32_t> sourceRow_;
    int sourceY_ = -1; // the source row and columns in sourceRow_
    int sourceFrom_ = 0;
    int sourceTo_ = -1;
    // Shrinking in height: each source column's three channels, weighted over
    // the band, and the whole rows' running sums.
    std::vector<std::uint64_t> columns_;
    int columnsY_ = -1; // the page row whose band columns_ holds, when wholeColumns_
    std::vector<std::uint32_t> redBlue_;
    std::vector<std::uint32_t> green_;
    // Shrinking both ways a wide picture read top to bottom: the page row's
    // channels before the division, summed over its band.
    std::vector<std::uint64_t> rowSums_;
    int rowSumsY_ = -1;
    std::vector<std::uint64_t> sums_; // the piece's channels before the division
    // Growing in height, page rows repeat: the last piece made along x alone,
    // from source row pieceY_.
    std::vector<std::uint32_t> piece_;
    int pieceY_ = -1;
    std::int64_t pieceX0_ = -1;
    int pieceCount_ = 0;
};

// Gives a picture its decoding options (RowSource::setDecodeOptions): those
// of `options`, and where it can decode itself smaller, lets it do so before
// it is resized to width x height, where that shrinks it by at
// least 2 along both axes: it then decodes at the smallest size that still
// gives each dot at least 2 pixels along each axis, and the resize averages
// those as it would the whole picture. A JPEG block's average is its DC term,
// which is what the smaller decode keeps, so the dots differ from the exact
// average by rounding, clamping and chroma upsampling alone. Says whether
// the picture now decodes smaller.
bool shrinkOnLoad(RowSource& picture, int width, int height, DecodeOptions options = {});

} // namespace dotmosaic
