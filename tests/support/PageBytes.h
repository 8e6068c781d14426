#pragma once
// The dot page's fixed bytes, spelled out here rather than taken from the
// writer, so that any change to them (even one of the same length) fails,
// and whole pages built from them the slow, literal way.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testfiles {

// 158 bytes, with no line end after it.
inline const std::string kPageHeader =
    "<html><BODY bgcolor=#000000 leftmargin=0 topmargin=0><font style='line-height:25%;"
    "font-size:6pt;font-family:Small Fonts;font-weight:normal;font-style:normal'>";

// The dot face's TrueType file in base64, as the page embeds it: 664 bytes.
inline const std::string kDotFace =
    "AAEAAAAKAIAAAwAgT1MvMlEfUEQAAAEoAAAAYGNtYXAAQQC7AAABlAAAAERnbHlmoRMYEwAAAeQAAAAaaGVhZGAXQP0AAACs"
    "AAAANmhoZWEBggCCAAAA5AAAACRobXR4AQAAAAAAAYgAAAAKbG9jYQANAAAAAAHYAAAACm1heHAABgAGAAABCAAAACBuYW1l"
    "E6NiRwAAAgAAAAB1cG9zdAADAAAAAAJ4AAAAIAABAAAAAQAA1AyCfl8PPPUAAwQAAAAAAAAAAAAAAAAAAAAAAAAA/4ABAACA"
    "AAAACAACAAAAAAAAAAEAAACA/4AAAAEAAAAAAAEAAAEAAAAAAAAAAAAAAAAAAAABAAEAAAAEAAQAAQAAAAAAAgAAAAAAAAAA"
    "AAAAAAAAAAAABAEAAZAABQAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAATk9ORQDA"
    "ACAAMACA/4AAAACAAIAAAAAAAAAAAAAAAAAAAAAgAAABAAAAAAAAAAAAAAAAAAACAAAAAwAAABQAAwABAAAAFAAEADAAAAAI"
    "AAgAAgAAACAALgAw//8AAAAgAC4AMP///+H/1f/SAAEAAAAAAAAAAAAAAAAAAAAAAA0AAAABAAD/gAEAAIAAAwAAFREhEQEA"
    "gAEA/wAAAAAAAAAEADYAAQAAAAAAAQAOAAAAAQAAAAAAAgAHAA4AAwABBAkAAQAcABUAAwABBAkAAgAOADFEb3Rtb3NhaWMg"
    "RG90c1JlZ3VsYXIARABvAHQAbQBvAHMAYQBpAGMAIABEAG8AdABzAFIAZQBnAHUAbABhAHIAAAAAAwAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAA==";

// The standards page's head up to its rows' width.
inline const std::string kStandardHeadStart = "<!DOCTYPE html>\n<html><head><meta charset=utf-8><style>"
                                              "@font-face{font-family:dot;src:url(data:font/ttf;base64," +
                                              kDotFace +
                                              ")}body{margin:0;background:#000}"
                                              "p{margin:0;height:2px;contain:size layout style;"
                                              "font:8px/2px dot,monospace;letter-spacing:calc(2px - 1ch);"
                                              "white-space:nowrap;width:";

// The worked example: red, red, blue over blue, white, white (0x00BBGGRR,
// top row first), 3 x 2, and its 250-byte page. The second row starts with the
// first row's last colour, so with a bare ".".
inline const std::vector<std::uint32_t> kExamplePixels = {0x0000FF, 0x0000FF, 0xFF0000,
                                                          0xFF0000, 0xFFFFFF, 0xFFFFFF};
inline const std::string kExamplePage = kPageHeader +
                                        "<font color=#ff0000>..</font><font color=#0000ff>.<br>\r\n"
                                        ".</font><font color=#ffffff>..<br>\r\n";

// The page built the slow, literal way: a "#%06x" string per pixel, compared
// as strings with the one before. The fast writer must match it byte for byte.
inline std::string literalPage(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    std::string page = kPageHeader;
    std::string previous;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = pixels[static_cast<std::size_t>(y) * width + x];
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%06x",
                          static_cast<unsigned>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));
            if (colour == previous)
                page += ".";
            else if (x == 0 && y == 0)
                page += std::string("<font color=") + colour + ">.";
            else
                page += std::string("</font><font color=") + colour + ">.";
            previous = colour;
        }
        page += "<br>\r\n";
    }
    return page;
}

} // namespace testfiles
