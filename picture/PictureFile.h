#pragma once

#include "BmpImage.h"
#include "Picture.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dotmosaic {

// The extension of a path: the text after its last ".", unless a directory
// separator ("\" or "/") or a drive colon follows that dot. Empty when there
// is none (also for a name ending in ".").
std::string_view pictureExtension(std::string_view path);

// A picture file opened by its extension alone, compared without regard to
// case: "bmp" is read as a bitmap; a name without an extension is an empty
// picture and the file is not touched. Icons and metafiles are refused, and
// any other extension gives "Unknown picture file extension (.EXT)". A file
// that is missing, unreadable or not a regular file gives "Cannot open file
// PATH".
//
// Uncompressed bitmaps are read from the file a few rows at a time as rows
// are asked for, so memory stays small whatever the picture's size;
// compressed ones are read and decoded whole. decode() gives the whole picture.
class PictureFile {
public:
    explicit PictureFile(const std::string& path);
    PictureFile(PictureFile&&) noexcept;
    PictureFile& operator=(PictureFile&&) = delete;
    ~PictureFile();

    int width() const { return image_ ? image_->width() : 0; }
    int height() const { return image_ ? image_->height() : 0; }
    // Decodes `count` pixels of row y (0 is the top row) from column x0 on.
    void readRow(int y, int x0, int count, std::uint32_t* out) const;
    Picture decode() const;

private:
    const std::uint8_t* rowBytes(int y) const;

    std::string path_;
    int fd_ = -1;                     // open while rows are read from the file
    std::vector<std::uint8_t> bytes_; // the head, or the whole file
    std::unique_ptr<BmpImage> image_;
    // Rows read ahead: the file's bytes [cacheStart_, cacheStart_ + cache_.size()).
    mutable std::vector<std::uint8_t> cache_;
    mutable std::uint64_t cacheStart_ = 0;
    std::uint64_t fileSize_ = 0;
};

// Loads a whole picture by its extension (see PictureFile).
Picture loadPicture(const std::string& path);

} // namespace dotmosaic
