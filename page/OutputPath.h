#pragma once

#include <string>
#include <string_view>

namespace dotmosaic {

// Where the page's name ends in the picture's file name.
enum class PageNaming {
    FirstDot, // up to the first ".": "my.photo.bmp" gives "my.html", as the window names pages
    LastDot,  // up to the last ".": "2024-07-14 10.02.11.jpg" gives "2024-07-14 10.02.11.html"
};

// The page's path for a picture path: the directory part (up to and including
// the last "\" or "/"), then the file name up to its first "." (or its last,
// as `naming` says), then ".html". A name without a dot is kept whole.
// Works on bytes, so UTF-8 names pass through untouched; no length limits.
std::string outputPathFor(std::string_view inputPath, PageNaming naming = PageNaming::FirstDot);

// The same page's name in `folder` instead of beside the picture:
// FOLDER/NAME.html, a "/" put in between unless the folder ends in one.
std::string outputPathIn(std::string_view folder, std::string_view inputPath,
                         PageNaming naming = PageNaming::FirstDot);

} // namespace dotmosaic
