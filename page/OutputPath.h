#pragma once

#include <string>
#include <string_view>

namespace dotmosaic {

// The page's path for a picture path: the directory part (up to and including
// the last "\" or "/"), then the file name up to its first ".", then ".html".
// Works on bytes, so UTF-8 names pass through untouched; no length limits.
std::string outputPathFor(std::string_view inputPath);

} // namespace dotmosaic
