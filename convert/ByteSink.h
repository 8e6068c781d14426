#pragma once

#include <cstddef>
#include <string>

namespace dotmosaic {

// Where the page's bytes go. A sink reports failure by throwing.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// Collects the bytes in memory: for tests, the fuzzer and small pages.
class StringSink final : public ByteSink {
public:
    void write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

} // namespace dotmosaic
