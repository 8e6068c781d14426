// Micro-benchmarks: the row writer and the BMP reader per bit depth, in bytes
// per second (of page written, and of picture read).

#include "BmpImage.h"
#include "DotPageWriter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class NullSink final : public dotmosaic::ByteSink {
public:
    void write(const char*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

void rowWriter(benchmark::State& state, bool noisy)
{
    const int width = 3000;
    std::vector<std::uint32_t> row(width);
    for (int x = 0; x < width; ++x)
        row[x] = noisy ? static_cast<std::uint32_t>(x * 2654435761u) & 0xFFFFFF : (x / 400) * 0x112233;
    NullSink sink;
    dotmosaic::DotPageWriter writer(sink);
    writer.beginPage();
    for (auto _ : state) {
        writer.putPixels(row.data(), row.size());
        writer.endRow();
    }
    writer.flush();
    state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK_CAPTURE(rowWriter, every_pixel_new, true);
BENCHMARK_CAPTURE(rowWriter, flat, false);

void put16(std::string& s, unsigned v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// An uncompressed picture of the given depth, with varied pixel bytes.
std::string makeBmp(int width, int height, int bits, std::uint32_t compression = 0)
{
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
    const std::uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
    const std::uint32_t masks = compression == 3 ? 12 : 0;
    const std::uint32_t offset = 54 + masks + palette;
    std::string s = "BM";
    put32(s, offset + stride * height);
    put32(s, 0);
    put32(s, offset);
    put32(s, 40);
    put32(s, width);
    put32(s, height);
    put16(s, 1);
    put16(s, bits);
    put32(s, compression);
    put32(s, stride * height);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    if (compression == 3) {
        put32(s, 0xF800);
        put32(s, 0x07E0);
        put32(s, 0x001F);
    }
    for (std::uint32_t i = 0; i < palette / 4; ++i)
        put32(s, i * 0x010203);
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(stride) * height; ++i)
        s.push_back(static_cast<char>((i * 2654435761u) >> 13));
    return s;
}

void bmpReader(benchmark::State& state, int bits, std::uint32_t compression)
{
    const int width = 3000;
    const int height = 100;
    const std::string bytes = makeBmp(width, height, bits, compression);
    const dotmosaic::BmpImage image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    std::vector<std::uint32_t> row(width);
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            image.readRow(y, 0, width, row.data());
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(bmpReader, bits1, 1, 0);
BENCHMARK_CAPTURE(bmpReader, bits4, 4, 0);
BENCHMARK_CAPTURE(bmpReader, bits8, 8, 0);
BENCHMARK_CAPTURE(bmpReader, bits16_555, 16, 0);
BENCHMARK_CAPTURE(bmpReader, bits16_565_bitfields, 16, 3);
BENCHMARK_CAPTURE(bmpReader, bits24, 24, 0);
BENCHMARK_CAPTURE(bmpReader, bits32, 32, 0);

} // namespace

BENCHMARK_MAIN();
