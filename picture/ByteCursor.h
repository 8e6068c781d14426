#pragma once

#include "InputFile.h"
#include "Picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dotmosaic {

// The bytes of a picture file as every reader takes them: read through one
// block of kBlock bytes (or of the largest piece asked for at once, where a
// reader needs a piece whole), at a position that moves as they are read. A
// reader that goes back through the file row by row (a bottom-up bitmap)
// asks for a larger block, so that one read serves many rows.
// It notes where the file ended before the bytes asked for, or that a read
// failed, and makes the failure the reader throws: `cutShort` (the format's
// "the data ends early"), or "Stream read error" for a read that failed.
class ByteCursor {
public:
    static constexpr std::size_t kBlock = 16 * 1024;

    // `file` must outlive the cursor.
    ByteCursor(const InputFile& file, PictureError cutShort, std::size_t block = kBlock);

    std::uint64_t size() const { return file_.size(); }
    std::uint64_t position() const { return position_; }
    std::size_t blockSize() const { return block_; }
    void seek(std::uint64_t position) { position_ = position; }

    // Up to `size` bytes from the position on, into `out`, the position
    // moved past them: how many, fewer only where the file ends first (noted)
    // or a read fails (noted, and none are counted).
    std::size_t read(std::uint8_t* out, std::size_t size);
    // Exactly `size` bytes at `offset`, the position moved past them; false
    // when the file ends first or a read fails (both noted).
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t size);
    // The bytes [offset, offset + size) where they are held, read around
    // them when they are not: the block that begins with them, or with
    // `backwards` the block that ends with them (for a reader that goes
    // back through the file); valid until the next call. Null when the file
    // ends first or a read fails (both noted).
    const std::uint8_t* bytesAt(std::uint64_t offset, std::size_t size, bool backwards = false);
    // The next block from the position on (for a library that takes bytes a
    // block at a time), the position moved past it; empty at the file's end
    // (noted) or when a read fails (noted).
    std::span<const std::uint8_t> nextBlock();

    // Whether bytes were asked for past the file's end, and where it ended.
    bool endedEarly() const { return endedEarly_; }
    // Forgets that the file ended (for a library that reads past the end
    // while looking and then goes on).
    void forgetEnd() { endedEarly_ = false; }
    bool readFailed() const { return readFailed_; }
    // Whether either happened.
    bool failed() const { return endedEarly_ || readFailed_; }
    // What the reader says when either happened: a failed read first.
    PictureError failure() const;
    [[noreturn]] void throwFailure() const { throw failure(); }

private:
    // Reads [from, to) into the block.
    bool fill(std::uint64_t from, std::uint64_t to);

    const InputFile& file_;
    PictureError cutShort_;
    std::uint64_t position_ = 0;
    bool endedEarly_ = false;
    bool readFailed_ = false;
    // The block, of block_ bytes or a larger piece: bytes_ holds the file's
    // bytes [blockStart_, blockStart_ + blockSize_).
    std::size_t block_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    std::uint64_t blockStart_ = 0;
    std::size_t blockSize_ = 0;
};

} // namespace dotmosaic
