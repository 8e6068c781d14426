#pragma once

#include "FileId.h"
#include "UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dotmosaic {

// A picture file open for reading, as the readers see it: its size and its
// bytes at any offset. A regular file is read where asked; a stream that
// cannot seek (a pipe such as standard input) is read whole when it is opened,
// and so are bytes handed over in memory.
class InputFile {
public:
    // How a file that cannot be opened is reported.
    enum class Failures {
        CannotOpenFile, // "Cannot open file PATH", whatever the cause
        SystemReason,   // the system's reason: "No such file or directory",
                        // "Is a directory", "Permission denied"; a FIFO or a
                        // device: "not a regular file (a FIFO or device)"
    };
    // Opens a regular file; anything else (missing, unreadable, a folder, a
    // FIFO, a device) is refused as `failures` says.
    static InputFile open(const std::string& path, Failures failures = Failures::CannotOpenFile);
    // Takes over an open descriptor; `name` stands for it in messages, and a
    // descriptor that cannot be read gives the system's reason. A
    // regular file is read from where the descriptor stands, and the
    // descriptor is left at its end, as a program reading it to the end
    // leaves it (so that a second reader of standard input finds it read).
    InputFile(int fd, std::string name);
    // The same, but a stream is read only up to its first `first` bytes (or
    // its end, when it is shorter) until readRest() is called: enough to
    // recognise it by, so that a stream that holds no picture is refused
    // without holding more. A regular file is taken as above.
    InputFile(int fd, std::string name, std::size_t first);
    // A stream read in part: the rest of it, to its end. Nothing otherwise.
    void readRest();
    // The bytes themselves, as if read from a file called `name`.
    InputFile(std::vector<std::uint8_t> bytes, std::string name);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() = default;

    const std::string& name() const { return name_; }
    // The file read, when it is a regular file.
    const std::optional<FileId>& id() const { return id_; }
    std::uint64_t size() const { return size_; }
    // Reads exactly `size` bytes at `offset`; false when the file ends first
    // or the read fails.
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;
    // The whole file, for the readers whose libraries decode from memory:
    // taken over when it is held already, else read. Throws PictureError
    // when the read fails or memory runs out.
    std::vector<std::uint8_t> takeBytes();

private:
    InputFile() = default;
    // A stream: reads on until bytes_ holds `limit` bytes or the stream ends.
    void readUpTo(std::size_t limit);

    std::string name_;
    UniqueFd fd_;
    std::uint64_t start_ = 0; // where the picture begins in the file
    std::uint64_t size_ = 0;
    std::optional<FileId> id_;
    std::vector<std::uint8_t> bytes_; // the whole file, when it is not read from fd_
    bool streamed_ = false;           // bytes_ holds a stream's first bytes alone; fd_ reads on
};

} // namespace dotmosaic
