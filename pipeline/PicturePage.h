#pragma once

#include "PageFile.h"
#include "PictureSize.h"
#include "ResizedSource.h"
#include "RowSource.h"

#include <optional>
#include <string>

namespace dotmosaic {

// A picture's rows joined to the page writer: a page of `pageSize` dots in
// the form `form`, the picture resized to it when that is not the picture's
// own size. `picture` may be null for a picture without pixels, whose page is
// then empty.
class PicturePage {
public:
    PicturePage(RowSource* picture, PictureSize pageSize, PageForm form = PageForm::Classic);
    PicturePage(const PicturePage&) = delete;
    PicturePage& operator=(const PicturePage&) = delete;

    const PageSource& source() const { return source_; }

private:
    std::optional<ResizedSource> resized_;
    PageSource source_;
};

// The picture's page written to the file `outputPath` (see writePageFile).
PendingPage writePicturePage(RowSource* picture, PictureSize pageSize, const std::string& outputPath,
                             const RowProgress& progress = {}, const PageFileOptions& options = {},
                             PageForm form = PageForm::Classic);

// The picture's page written through an open descriptor (see writePageToDescriptor).
void writePicturePage(RowSource* picture, PictureSize pageSize, int fd, const std::string& name,
                      const RowProgress& progress = {}, const PageFileOptions& options = {},
                      PageForm form = PageForm::Classic);

// The picture's page into `sink`, as a file would get it.
void writePicturePage(RowSource* picture, PictureSize pageSize, ByteSink& sink,
                      PageForm form = PageForm::Classic);

} // namespace dotmosaic
