#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotmosaic {

// A picture file open for reading, as the readers see it: its size and its
// bytes at any offset. A regular file is read where asked; a stream that
// cannot seek (a pipe such as standard input) is read whole when it is opened,
// and so are bytes handed over in memory.
class InputFile {
public:
    // Opens a regular file. Anything else (missing, unreadable, a folder, a
    // FIFO, a device) gives "Cannot open file PATH".
    static InputFile open(const std::string& path);
    // Takes over an open descriptor; `name` stands for it in messages.
    InputFile(int fd, std::string name);
    // The bytes themselves, as if read from a file called `name`.
    InputFile(std::vector<std::uint8_t> bytes, std::string name);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::string& name() const { return name_; }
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

    std::string name_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> bytes_; // the whole file, when it is not read from fd_
};

} // namespace dotmosaic
