#pragma once

namespace dotmosaic {

// Makes libheif decode HEVC pictures with libde265 in the calling thread, with
// no worker thread of libde265's own. libheif's own libde265 decoder starts a
// worker for every image and ignores a failure to start it: libde265 then
// waits forever for the worker that never came (under an address-space limit,
// where a thread's stack cannot be mapped). Decoding in the calling thread
// costs nothing: that decoder hands each image's work to its one worker and
// waits for it. Safe to call any number of times, from any thread.
void useHevcDecoderWithoutThreads();

} // namespace dotmosaic
