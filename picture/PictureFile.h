#pragma once

#include "InputFile.h"
#include "Picture.h"
#include "PictureFormat.h"
#include "RowSource.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dotmosaic {

// The extension of a path: the text after its last ".", unless a directory
// separator ("\" or "/") or a drive colon follows that dot. Empty when there
// is none (also for a name ending in ".").
std::string_view pictureExtension(std::string_view path);

// A picture file opened by its extension alone, compared without regard to
// case, among the formats it is given (the window reads BMP alone; the batch
// converter PNG, JPEG and WebP besides); a name without an extension is an
// empty picture and the file is not touched. Icons (.ico) and metafiles
// (.wmf, .emf) are refused, with the extensions of the formats read to choose
// from instead, and any other extension gives "Unknown picture file extension
// (.EXT)". A file that is missing, unreadable or not a regular file gives
// "Cannot open file PATH".
//
// Rows are read from the file as they are asked for, top row first, so memory
// stays small whatever the picture's size (the photo readers hold the file's
// bytes besides); decode() gives the whole picture, the same rows read into
// memory.
class PictureFile {
public:
    PictureFile(const std::string& path, PictureFormats formats);
    // The batch converter's rules instead: the content decides. A file whose
    // first bytes one of `formats` recognises is read as that format,
    // whatever its extension (the extension's own format first, where it
    // recognises them too). The extension serves where the content is not
    // recognised: its format's reader gives its refusal, and a refused or
    // unknown extension is refused as above; a name without an extension
    // is refused as recognised() refuses. A file that cannot be opened
    // gives the system's reason ("No such file or directory", "Is a
    // directory", "Permission denied"), unless its extension is refused or
    // unknown, which is told instead.
    static PictureFile readByName(const std::string& path, PictureFormats formats);
    // A file already open: `fd` is taken over, and `name` chooses the reader
    // by its extension and names the file in messages.
    PictureFile(int fd, const std::string& name, PictureFormats formats);
    // A file already open (standard input, say), its kind recognised by its
    // first bytes rather than by a name: `fd` is taken over, and `name` names
    // it in messages. An empty file is an empty picture; icons and metafiles
    // are refused, and anything else unknown gives "Unknown picture format
    // (not NAMES)", NAMES listing the formats read.
    static PictureFile recognised(int fd, const std::string& name, PictureFormats formats);
    PictureFile(PictureFile&&) noexcept;
    PictureFile& operator=(PictureFile&&) = delete;
    ~PictureFile();

    // The file read, when it is a regular file: the page must never replace it.
    const std::optional<FileId>& file() const { return file_; }

    int width() const { return source_ ? source_->width() : 0; }
    int height() const { return source_ ? source_->height() : 0; }
    // Decodes `count` pixels of row y (0 is the top row) from column x0 on.
    // Rows are asked for top to bottom, as RowSource says; reading moves the
    // reader through the file, which is why a const file may do it.
    void readRow(int y, int x0, int count, std::uint32_t* out) const;
    // The whole picture; when memory runs out, a PictureError says how much
    // was needed.
    Picture decode() const;
    // The rows themselves, to read through something that reshapes them (a
    // resize); null for a picture without a reader (a name without an
    // extension, an empty file).
    RowSource* rows() const { return source_.get(); }

private:
    PictureFile(std::unique_ptr<RowSource> source, std::optional<FileId> file);
    static PictureFile recognised(InputFile file, PictureFormats formats);

    std::unique_ptr<RowSource> source_; // none for a name without an extension
    std::optional<FileId> file_;
};

} // namespace dotmosaic
