#pragma once
// The most a fuzz input may allocate in one block: 64 MiB, plus 2^20 bytes a
// byte of input (4 bytes a pixel of the most a byte of LZMA can give a TIFF
// of a byte a pixel, or deflate a 1-bit one), plus 64 bytes a pixel of one
// row once the header has given the width (a reader's rows, at 16 bits a
// sample, and the resize's). A reader that sizes a buffer from what its
// header declares, before the data that fills it is read, goes past this on
// a small input, and the target traps there, naming the size and the bound.
//
// Under the sanitizers (the fuzzers, the ASan build's replays) every block is
// seen, the libraries' too, through the allocator's hooks; in a plain build,
// the blocks of operator new: the readers' own buffers.

#include <cstddef>

namespace fuzzing {

class AllocationBound {
public:
    // For an input of `inputSize` bytes, until destroyed.
    explicit AllocationBound(std::size_t inputSize);
    ~AllocationBound();
    AllocationBound(const AllocationBound&) = delete;
    AllocationBound& operator=(const AllocationBound&) = delete;

    // Room for rows `width` pixels wide besides.
    void allowRows(int width);

private:
    std::size_t bound_;
};

} // namespace fuzzing
