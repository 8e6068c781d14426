#include "OutputPath.h"

namespace dotmosaic {

namespace {

// Where the picture's file name starts: both separators count, "\" for paths
// typed the Windows way and "/" for this platform's own. Whichever comes
// last starts the file name.
std::size_t nameStartOf(std::string_view inputPath)
{
    const std::size_t sep = inputPath.find_last_of("\\/");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

// The page's name without ".html". Only the file name is searched for the
// dot, so dots in directory names do not count.
std::string_view baseOf(std::string_view name, PageNaming naming)
{
    return name.substr(0, naming == PageNaming::LastDot ? name.rfind('.') : name.find('.'));
}

} // namespace

std::string outputPathFor(std::string_view inputPath, PageNaming naming)
{
    const std::size_t nameStart = nameStartOf(inputPath);
    const std::string_view base = baseOf(inputPath.substr(nameStart), naming);
    std::string out;
    out.reserve(nameStart + base.size() + 5);
    out.append(inputPath.substr(0, nameStart));
    out.append(base);
    out.append(".html");
    return out;
}

std::string outputPathIn(std::string_view folder, std::string_view inputPath, PageNaming naming)
{
    const std::string_view base = baseOf(inputPath.substr(nameStartOf(inputPath)), naming);
    std::string out;
    out.reserve(folder.size() + 1 + base.size() + 5);
    out.append(folder);
    if (!folder.empty() && folder.back() != '/')
        out.push_back('/');
    out.append(base);
    out.append(".html");
    return out;
}

} // namespace dotmosaic
