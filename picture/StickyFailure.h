#pragma once

#include "Picture.h"

#include <optional>
#include <utility>

namespace dotmosaic {

// A reader's first failure, kept so that every read after it fails the same
// way: a library whose state is spoilt by a failure (libjpeg, libspng) would
// otherwise say something else the next time ("non-recoverable state"), or
// decode on from where it stopped.
class StickyFailure {
public:
    // Runs `read`, unless a failure is kept: then throws it again. A
    // PictureError that `read` throws is kept.
    template <class Read> void run(Read&& read)
    {
        if (failure_)
            throw *failure_;
        try {
            std::forward<Read>(read)();
        } catch (const PictureError& error) {
            failure_ = error;
            throw;
        }
    }
    // Keeps `error` and throws it.
    [[noreturn]] void fail(const PictureError& error)
    {
        failure_ = error;
        throw *failure_;
    }
    // Throws the failure kept, if any.
    void check() const
    {
        if (failure_)
            throw *failure_;
    }
    bool failed() const { return failure_.has_value(); }

private:
    std::optional<PictureError> failure_;
};

} // namespace dotmosaic
