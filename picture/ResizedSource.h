#pragma once

#include "RowSource.h"

#include <cstdint>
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
// Source rows are read once each, top to bottom, a band at a time: memory is
// a few rows, whatever the sizes.
class ResizedSource : public RowSource {
public:
    // `source` must outlive this, and have at least one pixel when width and
    // height are not both its own; width and height are at least 1.
    ResizedSource(RowSource& source, int width, int height);

    int width() const override { return width_; }
    int height() const override { return height_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override;

private:
    // How page pixels along one axis take from the source's.
    struct Axis {
        Axis(int sourceSize, int size);
        bool shrinks = false;
        std::uint32_t divisor = 1; // the weights' sum: the source size when shrinking, else 1
        // Shrinking: page pixel i covers source pixels first[i] to last[i],
        // with weights firstWeight[i], the page size for those in between,
        // and lastWeight[i]. Otherwise: it shows source pixel first[i].
        std::vector<int> first;
        std::vector<int> last;
        std::vector<std::uint32_t> firstWeight;
        std::vector<std::uint32_t> lastWeight;
        std::uint32_t fullWeight = 1;
    };

    // Reads source row y into sourceRow_, unless it is there already.
    void readSourceRow(int y);
    // Sums sourceRow_ along x into sums_, for a page row of one source row.
    void sumRowAlongX();
    // Adds sourceRow_, weighted, to the column sums (or sets them when first).
    void addRowToColumns(std::uint64_t weight, bool first);
    // Sums the band of source rows under page row y, down each column and
    // then along x, into sums_.
    void sumBand(int y);
    void makeRow(int y);

    RowSource& source_;
    int width_;
    int height_;
    Axis x_;
    Axis y_;
    std::vector<std::uint32_t> sourceRow_;
    int lastSourceY_ = -1; // the source row in sourceRow_
    // Shrinking along y: each source column's three channels, weighted over
    // the band so far, and the whole rows' running sums.
    std::vector<std::uint64_t> columns_;
    std::vector<std::uint32_t> redBlue_;
    std::vector<std::uint32_t> green_;
    std::vector<std::uint64_t> sums_; // a page row's channels before the division
    int rowY_ = -1;                   // the page row in row_
    std::vector<std::uint32_t> row_;
};

} // namespace dotmosaic
