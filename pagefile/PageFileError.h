#pragma once

#include <stdexcept>
#include <string>

namespace dotmosaic {

// A page that could not be written: the message names the output path and the
// system's reason ("Cannot write PATH: REASON"). error() is the system's
// error number where the reason is one (ENOSPC for a full disk), else 0.
class PageFileError : public std::runtime_error {
public:
    explicit PageFileError(const std::string& message, int error = 0)
        : std::runtime_error(message), error_(error)
    {
    }
    int error() const noexcept { return error_; }

private:
    int error_;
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
