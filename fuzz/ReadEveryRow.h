#pragma once
// The check the picture readers' fuzz targets share: every row of a picture
// the reader accepts decodes or fails with a PictureError, and so does the
// same picture shrunk or grown to a size taken from the input's last bytes,
// decoded at its full size and, where the reader can, decoded smaller first
// (shrink on load). A picture past the size cap has a part of its first and
// last rows read (as stored, where it is turned). No block allocated on the
// way may pass the input's bound (AllocationBound.h).

#include "AllocationBound.h"
#include "FuzzLimits.h"
#include "Picture.h"
#include "ResizedSource.h"
#include "RowSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fuzzing {

template <typename Reader> void readEveryRow(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    AllocationBound bound(size);
    try {
        Reader reader{std::vector<std::uint8_t>(bytes)};
        bound.allowRows(std::max(reader.width(), reader.height()));
        if (tooLargeToFuzz(reader.width(), reader.height())) {
            // The stored rows of a turned picture, as a shrinking resize reads them.
            dotmosaic::RowSource& rows = reader.stored().rows ? *reader.stored().rows : reader;
            std::vector<std::uint32_t> part(static_cast<std::size_t>(std::min(rows.width(), kLargeRowPart)));
            // A picture past the cap may still be 0 rows high (and very wide):
            // it has no row to read.
            for (const int y : {0, rows.height() - 1}) {
                if (y < 0)
                    continue;
                rows.readRow(y, 0, static_cast<int>(part.size()), part.data());
                for (const std::uint32_t pixel : part)
                    if (pixel > 0xFFFFFF)
                        __builtin_trap();
            }
            return;
        }
        std::vector<std::uint32_t> row(static_cast<std::size_t>(reader.width()));
        for (int y = 0; y < reader.height(); ++y) {
            reader.readRow(y, 0, reader.width(), row.data());
            for (const std::uint32_t pixel : row)
                if (pixel > 0xFFFFFF)
                    __builtin_trap();
        }
    } catch (const dotmosaic::PictureError&) {
        return;
    }
    if (size < 2)
        return;
    for (const bool smaller : {false, true}) {
        try {
            Reader reader{std::vector<std::uint8_t>(bytes)};
            const int width = 1 + data[size - 1] % 97;
            const int height = 1 + data[size - 2] % 89;
            if (smaller && !dotmosaic::shrinkOnLoad(reader, width, height))
                return;
            dotmosaic::ResizedSource resized(reader, width, height);
            std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
            // Pieces of a row in an odd size, as the page writer may ask.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; x += 7)
                    resized.readRow(y, x, std::min(7, width - x), row.data() + x);
        } catch (const dotmosaic::PictureError&) {
        }
    }
}

} // namespace fuzzing
