#pragma once

#include "InputFile.h"
#include "Picture.h"
#include "RowSource.h"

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
// any other extension gives "Unknown picture file extension (.EXT)". A file
// that is missing, unreadable or not a regular file gives "Cannot open file
// PATH".
//
// Rows are read from the file as they are asked for, top row first, so memory
// stays small whatever the picture's size; decode() gives the whole picture,
// the same rows read into memory.
class PictureFile {
public:
    explicit PictureFile(const std::string& path);
    // A file already open (standard input, say): `fd` is taken over, and
    // `name` chooses the reader by its extension and names the file in
    // messages.
    PictureFile(int fd, const std::string& name);
    PictureFile(PictureFile&&) noexcept;
    PictureFile& operator=(PictureFile&&) = delete;
    ~PictureFile();

    int width() const { return source_ ? source_->width() : 0; }
    int height() const { return source_ ? source_->height() : 0; }
    // Decodes `count` pixels of row y (0 is the top row) from column x0 on.
    // Rows are asked for top to bottom, as RowSource says; reading moves the
    // reader through the file, which is why a const file may do it.
    void readRow(int y, int x0, int count, std::uint32_t* out) const;
    // The whole picture; when memory runs out, a PictureError says how much
    // was needed.
    Picture decode() const;

private:
    std::unique_ptr<RowSource> source_; // none for a name without an extension
};

// Loads a whole picture by its extension (see PictureFile).
Picture loadPicture(const std::string& path);

} // namespace dotmosaic
