#pragma once

#include "InputFile.h"
#include "RowSource.h"
#include "Signatures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace dotmosaic {

// A picture format as its reader declares it, in one place: the name users
// know it by, the file name extensions it is chosen by, the first bytes it is
// recognised by where there is no name to go by, and how to open its reader.
// PictureFile chooses among the formats it is given, so that a program links
// only the readers it names.
struct PictureFormat {
    // How a format's reader is opened on a file.
    using Open = std::unique_ptr<RowSource> (*)(InputFile file);

    // The format's name, as in "Unknown picture format (not BMP, PNG)".
    std::string_view name;
    // What to choose, when this is the only format read: "a bitmap".
    std::string_view soleChoice;
    // The extensions, lower case and without the dot: {"jpg", "jpeg"}.
    std::span<const std::string_view> extensions;
    // Whether a file beginning with `first` (its first kSignatureBytes bytes,
    // or all of it when it is shorter) is in this format: one of the checks
    // its reader declares beside it. The converter goes by it before the
    // extension.
    bool (*recognises)(std::span<const std::uint8_t> first);
    // The reader of a file in this format.
    Open open;
};

// PictureFormat::open for a reader that decodes the whole file from memory.
template <typename Reader> std::unique_ptr<RowSource> openWholeFile(InputFile file)
{
    return std::make_unique<Reader>(file.takeBytes());
}

// The same for a reader that reads the file where its library asks.
template <typename Reader> std::unique_ptr<RowSource> openStreamed(InputFile file)
{
    return std::make_unique<Reader>(std::move(file));
}

// The formats a PictureFile reads, in the order they are listed to the user.
using PictureFormats = std::span<const PictureFormat* const>;

} // namespace dotmosaic
