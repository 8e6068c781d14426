#pragma once

namespace dotmosaic {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The page's size for a picture of size `picture`, given a width, a height,
// both, or neither (0 for one not given). Given one alone, the other keeps
// the picture's aspect ratio, rounded to the nearest whole number (halves
// up) and at least 1. An empty picture (0 wide or high) keeps its size.
// Throws PictureError when the page would have more than kMaxPixels dots.
PictureSize targetSize(PictureSize picture, int width, int height);

// The largest page that fits inside `box` with the picture's aspect ratio,
// never larger than the picture: a picture already inside keeps its size.
// The side that meets the box's is the box's; the other is rounded as
// targetSize rounds it (it cannot pass the box's). An empty picture keeps
// its size.
PictureSize fitInside(PictureSize picture, PictureSize box);

} // namespace dotmosaic
