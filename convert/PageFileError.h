#pragma once

#include <stdexcept>
#include <string>

namespace dotmosaic {

// A page that could not be written: the message names the output path and the
// system's reason ("Cannot write PATH: REASON").
class PageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A page refused because the output is a file it must never replace (the
// picture itself, or a page written earlier in the run). reason() is the
// refusal alone, for a caller that names the picture instead of the page.
class PageRefusedError : public PageFileError {
public:
    PageRefusedError(const std::string& outputPath, std::string reason)
        : PageFileError("Cannot write " + outputPath + ": " + reason), reason_(std::move(reason))
    {
    }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// "Cannot write PATH: " and the system's message for `error`.
[[noreturn]] void throwPageError(const std::string& outputPath, int error);
// "Cannot write PATH: " and `reason`.
[[noreturn]] void throwPageError(const std::string& outputPath, const std::string& reason);

} // namespace dotmosaic
