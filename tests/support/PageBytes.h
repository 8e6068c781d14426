#pragma once
// The dot page's fixed bytes, spelled out here rather than taken from the
// writer, so that any change to them (even one of the same length) fails.

#include <string>

namespace testfiles {

// 158 bytes, with no line end after it.
inline const std::string kPageHeader =
    "<html><BODY bgcolor=#000000 leftmargin=0 topmargin=0><font style='line-height:25%;"
    "font-size:6pt;font-family:Small Fonts;font-weight:normal;font-style:normal'>";

} // namespace testfiles
