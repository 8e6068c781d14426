/*
 * Joins a picture's rows to the page writers: a PicturePage exposes a PageSource whose fetchRow
 * reads from the picture, or from a ResizedSource held inside it when the page size differs. Each
 * writePicturePage overload builds one on the stack and writes it before returning.
 */
#include "PicturePage.h"

namespace dotmosaic {

PicturePage::PicturePage(RowSource* picture, PictureSize pageSize, PageForm form)
{
    source_.form = form;
    // A null picture gives a 0 x 0 page, whatever pageSize says.
    source_.width = picture != nullptr ? pageSize.width : 0;
    source_.height = picture != nullptr ? pageSize.height : 0;
    if (picture == nullptr)
        return;
    RowSource* rows = picture;
    if (pageSize != PictureSize{picture->width(), picture->height()})
        rows = &resized_.emplace(*picture, pageSize.width, pageSize.height);
    // Rows are written into the caller's scratch buffer, which is returned as the row.
    source_.fetchRow = [rows](int y, int x0, int count, std::uint32_t* scratch) {
        rows->readRow(y, x0, count, scratch);
        return static_cast<const std::uint32_t*>(scratch);
    };
}

PendingPage writePicturePage(RowSource* picture, PictureSize pageSize, const std::string& outputPath,
                             const RowProgress& progress, const PageFileOptions& options, PageForm form)
{
    const PicturePage page(picture, pageSize, form);
    return writePageFile(outputPath, page.source(), progress, options);
}

void writePicturePage(RowSource* picture, PictureSize pageSize, int fd, const std::string& name,
                      const RowProgress& progress, const PageFileOptions& options, PageForm form)
{
    const PicturePage page(picture, pageSize, form);
    writePageToDescriptor(fd, name, page.source(), progress, options);
}

void writePicturePage(RowSource* picture, PictureSize pageSize, ByteSink& sink, PageForm form)
{
    const PicturePage page(picture, pageSize, form);
    writePage(sink, page.source());
}

} // namespace dotmosaic
