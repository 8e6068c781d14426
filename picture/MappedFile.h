#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dotmosaic {

// A regular file mapped read-only into memory. Anything that is not a regular
// file that can be opened for reading (missing, no access, a directory, a
// FIFO) throws PictureError "Cannot open file PATH".
class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace dotmosaic
