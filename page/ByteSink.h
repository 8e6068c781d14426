#pragma once

#include <cstddef>
#include <string>

namespace dotmosaic {

// Where the page's bytes go. A sink reports failure by throwing.
//
// A sink may go on using the bytes handed to write() after it returns, until
// the next write(), finish() or release() call: that lets a file sink write
// one block while the next is being filled.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
    // Waits until every byte is written, and reports a failure if any.
    virtual void finish() {}
    // Waits until the sink no longer uses bytes handed to it; reports nothing.
    virtual void release() noexcept {}
};

// Collects the bytes in memory: for tests, the fuzzer and small pages.
class StringSink final : public ByteSink {
public:
    void write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

} // namespace dotmosaic
