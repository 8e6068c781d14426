#include "OutputPath.h"

namespace dotmosaic {

std::string outputPathFor(std::string_view inputPath)
{
    // Both separators count: "\" for paths typed the Windows way and "/" for
    // this platform's own. Whichever comes last starts the file name.
    const std::size_t sep = inputPath.find_last_of("\\/");
    const std::size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;

    // Only the file name is searched for the dot, and the first one wins:
    // "my.photo.bmp" gives "my", while dots in directory names do not count.
    const std::string_view name = inputPath.substr(nameStart);
    const std::string_view base = name.substr(0, name.find('.'));

    std::string out;
    out.reserve(nameStart + base.size() + 5);
    out.append(inputPath.substr(0, nameStart));
    out.append(base);
    out.append(".html");
    return out;
}

} // namespace dotmosaic
