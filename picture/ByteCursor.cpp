/*
 * Serves a picture reader's byte requests from one reusable buffer filled by positioned reads of
 * the InputFile, so many small nearby requests cost one file read. bytesAt does the buffering:
 * readAt copies small pieces out of it and reads large ones directly, while read and nextBlock
 * move a running position through it. Running past the end or a failed read sets endedEarly_ or
 * readFailed_ rather than throwing, and failure() turns those into the error the reader throws.
 */
#include "ByteCursor.h"

#include "UserMessages.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace dotmosaic {

ByteCursor::ByteCursor(const InputFile& file, PictureError cutShort, std::size_t block)
    : file_(file), cutShort_(std::move(cutShort)), block_(std::max<std::size_t>(block, 1))
{
}

PictureError ByteCursor::failure() const
{
    // A failed read takes precedence over a short file: the error keeps the cut-short error's
    // format but reports a stream read error.
    if (readFailed_)
        return PictureError(kStreamReadError, PictureError::Kind::Unreadable, cutShort_.format());
    return cutShort_;
}

bool ByteCursor::fill(std::uint64_t from, std::uint64_t to)
{
    const auto count = static_cast<std::size_t>(to - from);
    // The buffer only grows, to at least block_ bytes, so later smaller fills reuse it.
    if (count > capacity_) {
        // Left uninitialised: only what is read is used.
        std::unique_ptr<std::uint8_t[]> larger;
        try {
            larger.reset(new std::uint8_t[std::max(count, block_)]);
        } catch (const std::bad_alloc&) {
            throwOutOfMemory(count);
        }
        bytes_ = std::move(larger);
        capacity_ = std::max(count, block_);
    }
    // Emptied before reading, so that after a failed read no stale block can still be hit by
    // bytesAt.
    blockSize_ = 0;
    if (!file_.readAt(from, bytes_.get(), count)) {
        readFailed_ = true;
        return false;
    }
    blockStart_ = from;
    blockSize_ = count;
    return true;
}

const std::uint8_t* ByteCursor::bytesAt(std::uint64_t offset, std::size_t size, bool backwards)
{
    const std::uint64_t total = file_.size();
    if (offset > total || size > total - offset) {
        endedEarly_ = true;
        return nullptr;
    }
    static constexpr std::uint8_t kNothing = 0;
    if (size == 0)
        return &kNothing;
    // A hit needs the whole range inside the held block; written as differences so that offset +
    // size cannot overflow.
    if (offset >= blockStart_ && offset - blockStart_ < blockSize_ &&
        size <= blockSize_ - (offset - blockStart_))
        return bytes_.get() + (offset - blockStart_);
    // Never past the file's end.
    const std::uint64_t span = std::max<std::uint64_t>(block_, size);
    // With a 16384-byte block, a backwards request for 300 bytes at 100000 reads [83916, 100300),
    // so earlier rows of a bottom-up bitmap then hit the same block; a forward one reads [100000,
    // 116384), cut at the file's end.
    const std::uint64_t to = backwards ? offset + size : std::min(total, offset + span);
    const std::uint64_t from = backwards ? (to > span ? to - span : 0) : offset;
    if (!fill(from, to))
        return nullptr;
    return bytes_.get() + (offset - from);
}

bool ByteCursor::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    const std::uint64_t total = file_.size();
    if (offset > total || size > total - offset) {
        endedEarly_ = true;
        return false;
    }
    if (size > block_) {
        // A large piece goes straight where it is wanted.
        if (!file_.readAt(offset, out, size)) {
            readFailed_ = true;
            return false;
        }
    } else if (size > 0) {
        const std::uint8_t* bytes = bytesAt(offset, size);
        if (bytes == nullptr)
            return false;
        std::memcpy(out, bytes, size);
    }
    // The position moves only when the bytes were delivered.
    position_ = offset + size;
    return true;
}

std::size_t ByteCursor::read(std::uint8_t* out, std::size_t size)
{
    const std::uint64_t total = file_.size();
    // After a seek the position may lie past the end, so what is left is clamped to zero.
    const std::uint64_t left = position_ < total ? total - position_ : 0;
    std::size_t count = size;
    if (size > left) {
        endedEarly_ = true;
        count = static_cast<std::size_t>(left);
    }
    const std::uint64_t at = position_;
    // A failed read counts nothing, though endedEarly_ may already note a shortfall.
    if (count > 0 && !readAt(at, out, count))
        return 0;
    return count;
}

std::span<const std::uint8_t> ByteCursor::nextBlock()
{
    const std::uint64_t total = file_.size();
    if (position_ >= total) {
        endedEarly_ = true;
        return {};
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block_, total - position_));
    const std::uint8_t* bytes = bytesAt(position_, count);
    if (bytes == nullptr)
        return {};
    position_ += count;
    return {bytes, count};
}

} // namespace dotmosaic
