#pragma once

#include "BmpImage.h"
#include "MappedFile.h"
#include "Picture.h"

#include <memory>
#include <string>
#include <string_view>

namespace dotmosaic {

// The extension of a path: the text after its last ".", unless a directory
// separator ("\" or "/") or a drive colon follows that dot. Empty when there
// is none (also for a name ending in ".").
std::string_view pictureExtension(std::string_view path);

// A picture file opened by its extension alone, compared without regard to
// case: "bmp" is read as a bitmap; a name without an extension is an empty
// picture and the file is not touched. Icons and metafiles are refused, and
// any other extension gives "Unknown picture file extension (.EXT)".
//
// Uncompressed bitmaps are decoded row by row from the mapped file as rows are
// asked for; decode() gives the whole picture.
class PictureFile {
public:
    explicit PictureFile(const std::string& path);

    int width() const { return image_ ? image_->width() : 0; }
    int height() const { return image_ ? image_->height() : 0; }
    void readRow(int y, int x0, int count, std::uint32_t* out) const { image_->readRow(y, x0, count, out); }
    Picture decode() const { return image_ ? image_->decode() : Picture(); }

private:
    std::unique_ptr<MappedFile> file_;
    std::unique_ptr<BmpImage> image_;
};

// Loads a whole picture by its extension (see PictureFile).
Picture loadPicture(const std::string& path);

} // namespace dotmosaic
