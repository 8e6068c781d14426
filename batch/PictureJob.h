#pragma once

#include "BatchOptions.h"
#include "Turn.h"

#include <cstddef>
#include <exception>

namespace dotmosaic {

// Converts picture `index` of `options` to its page, asking `turn` for what
// the pictures before it did: the job that the converter's schedule runs for
// each picture. Never throws: a failure is its result.
PictureResult convertPicture(const BatchOptions& options, std::size_t index, Turn& turn) noexcept;

// The result of a conversion that failed with `error`, told apart by kind:
// memory that ran out (a picture's PictureError::Kind::OutOfMemory, a page's
// ENOMEM, std::bad_alloc), a full disk or quota (a page's ENOSPC or EDQUOT),
// or any other failure, with its message (a refused page's reason alone).
PictureResult failureOf(const std::exception_ptr& error) noexcept;

} // namespace dotmosaic
