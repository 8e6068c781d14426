// Micro-benchmarks: the row writer, in bytes of page per second; the BMP row
// decoder per bit depth and the whole reader, in bytes of picture per second.

#include "BmpLayout.h"
#include "BmpReader.h"
#include "BmpRowDecoder.h"
#include "BmpWriter.h"
#include "ColourProfile.h"
#include "DotPageWriter.h"
#include "IccProfiles.h"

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

std::vector<std::uint32_t> noiseRow(std::size_t count)
{
    std::vector<std::uint32_t> row(count);
    std::uint32_t seed = 1;
    for (std::uint32_t& pixel : row) {
        seed = seed * 1664525u + 1013904223u;
        pixel = seed >> 8;
    }
    return row;
}

// A colour profile applied to rows of 4000 noisy pixels, in place: the cost a
// pixel of a tagged picture adds at the size it decodes. "srgb_unskipped" is
// Little CMS's transform of an sRGB profile to sRGB, which ColourProfile skips.
void colourRows(benchmark::State& state, const std::string& icc, dotmosaic::ColourInput input)
{
    dotmosaic::ColourProfile profile(input);
    profile.setIcc({icc.begin(), icc.end()});
    const std::vector<std::uint32_t> noise = noiseRow(4000);
    std::vector<std::uint32_t> row = noise;
    for (auto _ : state) {
        profile.convert(row.data(), row.size());
        benchmark::DoNotOptimize(row.data());
        state.PauseTiming();
        row = noise;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4000);
}
BENCHMARK_CAPTURE(colourRows, adobe_rgb, testfiles::adobeRgb(), dotmosaic::ColourInput::Rgb);
BENCHMARK_CAPTURE(colourRows, cmyk_profile, testfiles::cmykProfile(), dotmosaic::ColourInput::AdobeCmyk);
BENCHMARK_CAPTURE(colourRows, cmyk_plain, std::string(), dotmosaic::ColourInput::AdobeCmyk);

void srgbUnskipped(benchmark::State& state)
{
    cmsHPROFILE in = cmsOpenProfileFromMem(testfiles::sRgb().data(), testfiles::sRgb().size());
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(in, TYPE_RGBA_8, out, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    const std::vector<std::uint32_t> noise = noiseRow(4000);
    std::vector<std::uint32_t> row = noise;
    for (auto _ : state) {
        cmsDoTransform(transform, row.data(), row.data(), 4000);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4000);
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}
BENCHMARK(srgbUnskipped);

// What each picture with a profile pays once: the profile read, the
// transform made and (RGB) tried on the probe that tells an sRGB one.
void colourSetUp(benchmark::State& state, const std::string& icc, dotmosaic::ColourInput input)
{
    for (auto _ : state) {
        dotmosaic::ColourProfile profile(input);
        profile.setIcc({icc.begin(), icc.end()});
        benchmark::DoNotOptimize(profile.converts());
    }
}
BENCHMARK_CAPTURE(colourSetUp, adobe_rgb, testfiles::adobeRgb(), dotmosaic::ColourInput::Rgb);
BENCHMARK_CAPTURE(colourSetUp, srgb_skipped, testfiles::sRgb(), dotmosaic::ColourInput::Rgb);
BENCHMARK_CAPTURE(colourSetUp, cmyk_profile, testfiles::cmykProfile(), dotmosaic::ColourInput::AdobeCmyk);

} // namespace

BENCHMARK_MAIN();
