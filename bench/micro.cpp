// Micro-benchmarks: the row writer, in bytes of page per second; the BMP row
// decoder per bit depth and the whole reader, in bytes of picture per second.

#include "BmpLayout.h"
#include "BmpReader.h"
#include "BmpRowDecoder.h"
#include "BmpWriter.h"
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

// An uncompressed picture of the given depth, with varied pixel bytes.
std::string makeBmp(int width, int height, int bits, std::uint32_t compression = testfiles::kBmpRgb)
{
    testfiles::BmpFormat format(width, height, bits, compression);
    if (compression == testfiles::kBmpBitFields)
        format.masks = {0xF800, 0x07E0, 0x001F};
    if (bits <= 8)
        for (std::uint32_t i = 0; i < (1u << bits); ++i)
            format.palette.push_back(i * 0x030201);
    std::string data;
    const std::uint64_t size = static_cast<std::uint64_t>(testfiles::bmpStride(format)) * height;
    for (std::uint64_t i = 0; i < size; ++i)
        data.push_back(static_cast<char>((i * 2654435761u) >> 13));
    return testfiles::bmpFileWithData(format, data);
}

std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Rows decoded from the file's bytes in memory, top row first.
void bmpReader(benchmark::State& state, int bits, std::uint32_t compression)
{
    const int width = 3000;
    const int height = 100;
    const std::string bytes = makeBmp(width, height, bits, compression);
    const dotmosaic::BmpLayout layout = dotmosaic::readBmpLayout(bytesOf(bytes), bytes.size());
    const dotmosaic::BmpRowDecoder decoder(layout);
    const auto* file = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<std::uint32_t> row(width);
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            decoder.decode(file + layout.rowOffset(y), 0, width, row.data());
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(bmpReader, bits1, 1, testfiles::kBmpRgb);
BENCHMARK_CAPTURE(bmpReader, bits4, 4, testfiles::kBmpRgb);
BENCHMARK_CAPTURE(bmpReader, bits8, 8, testfiles::kBmpRgb);
BENCHMARK_CAPTURE(bmpReader, bits16_555, 16, testfiles::kBmpRgb);
BENCHMARK_CAPTURE(bmpReader, bits16_565_bitfields, 16, testfiles::kBmpBitFields);
BENCHMARK_CAPTURE(bmpReader, bits24, 24, testfiles::kBmpRgb);
BENCHMARK_CAPTURE(bmpReader, bits32, 32, testfiles::kBmpRgb);

// The whole reader, blocks copied from the file's bytes, in pieces as the
// page writer asks for them; "rle8" is the 20000-wide bomb's stream, 100 rows.
void bmpFile(benchmark::State& state, const std::string& bytes)
{
    std::vector<std::uint32_t> row(16384);
    for (auto _ : state) {
        dotmosaic::BmpReader reader(dotmosaic::InputFile({bytes.begin(), bytes.end()}, "bench.bmp"));
        for (int y = 0; y < reader.height(); ++y)
            for (int x = 0; x < reader.width(); x += 16384)
                reader.readRow(y, x, std::min(16384, reader.width() - x), row.data());
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(bmpFile, bits24, makeBmp(3000, 100, 24));
BENCHMARK_CAPTURE(bmpFile, rle8, testfiles::rle8Bomb(20000, 100));

} // namespace

BENCHMARK_MAIN();
