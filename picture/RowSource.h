#pragma once

#include "PictureHeader.h"

#include <cstdint>

namespace dotmosaic {

// A picture handed out row by row as 0x00BBGGRR pixels, top row first. Every
// picture reader (and anything that reshapes a picture, such as a resize) is
// one of these, so that one join (PicturePage, in pipeline/) hands any of
// them to the page writer, and the window decodes them all the same way.
class RowSource {
public:
    virtual ~RowSource() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;

    // Decodes `count` pixels of row y (0 is the top row) from column x0 on
    // into `out`. Callers go through the rows top to bottom: y never
    // decreases from one call to the next, and a row may be asked for in
    // several pieces. A source that streams may rely on that order. Throws
    // PictureError when the data turns out to be corrupt.
    virtual void readRow(int y, int x0, int count, std::uint32_t* out) = 0;

    // Whether rows may be asked for in any order, not only top to bottom: a
    // source that reads a file anywhere says so, and a resize then reads a
    // narrow piece of many rows rather than whole rows.
    virtual bool readsRowsInAnyOrder() const { return false; }

    // A picture shown turned or mirrored top to bottom from the rows it
    // stores (a photo's EXIF orientation, 3 to 8, as Orientation.h numbers
    // them): those rows, read top to bottom, and the orientation. A resize
    // that shrinks then resizes the stored rows, streamed, and turns its
    // small page, rather than have the whole picture turned first. Nothing
    // (orientation 1) for a picture read as stored.
    struct Stored {
        RowSource* rows = nullptr;
        int orientation = 1;
    };
    virtual Stored stored() { return {}; }

    // What the file's header says, as the reader opened it (see
    // PictureHeader): the size as shown before any smaller decode, the
    // orientation, the colour information, alpha. A source that reshapes
    // another gives its own size and nothing more.
    virtual PictureHeader header() const
    {
        PictureHeader header;
        header.width = width();
        header.height = height();
        return header;
    }

    // Takes how to decode (see DecodeOptions), in one call before the first
    // row is read; says whether the source now decodes at a smaller size, and
    // from then on has that size. A source without such choices ignores them
    // (false); one already read from decodes at the size it has.
    virtual bool setDecodeOptions(const DecodeOptions& options)
    {
        (void)options;
        return false;
    }

    // How the pixels handed out cover the picture's own along one axis:
    // each stands for `scale` of them, but for the pixel at the far edge
    // (the last, or the first when `edgeFirst`), which stands for what is
    // left of `length`, 1 to `scale` of them. A JPEG decoded at 1/8 whose
    // width is 601 gives 76 pixels: 75 of 8 and one of a single pixel, the
    // partial block at its edge. A resize weights each pixel by what it
    // covers, so that the page is where the picture is.
    struct Coverage {
        int scale = 1;
        int length = 0;
        bool edgeFirst = false;
    };
    // Along x and y as handed out; one pixel each unless decoded smaller.
    virtual Coverage coverageX() const { return {1, width(), false}; }
    virtual Coverage coverageY() const { return {1, height(), false}; }
};

} // namespace dotmosaic
