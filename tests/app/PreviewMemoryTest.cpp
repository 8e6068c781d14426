// The preview's memory arithmetic, without the engine.

#include "PreviewMemory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(PreviewMemory, BoundComesFromTheEnvironmentThenTheBuildThenTheMachine)
{
    struct Row {
        std::optional<std::string_view> typed;
        std::uint64_t builtMiB;
        std::uint64_t physical;
        std::uint64_t bound;
    };
    const std::vector<Row> rows = {
        {"300", 0, 8192 * kMiB, 300 * kMiB},
        {"300", 500, 8192 * kMiB, 300 * kMiB},
        {std::nullopt, 500, 8192 * kMiB, 500 * kMiB},
        {std::nullopt, 0, 8192 * kMiB, 2048 * kMiB},
        // Not a positive whole number: the next choice.
        {"0", 500, 8192 * kMiB, 500 * kMiB},
        {"-3", 0, 8192 * kMiB, 2048 * kMiB},
        {"12MB", 0, 8192 * kMiB, 2048 * kMiB},
        {"", 0, 8192 * kMiB, 2048 * kMiB},
        {"99999999999999999999", 0, 8192 * kMiB, 2048 * kMiB},
        // The machine's memory unknown.
        {std::nullopt, 0, 0, 1024 * kMiB},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed ? std::string(*row.typed) : "unset");
        EXPECT_EQ(PreviewMemory::chooseBound(row.typed, row.builtMiB, row.physical), row.bound);
    }
}

TEST(PreviewMemory, APageFitsBelowTheBoundAtFiveKilobytesARun)
{
    const PreviewMemory memory(100 * kMiB);
    EXPECT_TRUE(memory.fits(0));
    EXPECT_TRUE(memory.fits(20479));  // 99.99 MiB
    EXPECT_FALSE(memory.fits(20480)); // 100 MiB
    // A 1500 x 1000 noise picture: 1.5 million runs, about 7.3 GB.
    EXPECT_EQ(PreviewMemory::foreseen(1500000), 1500000ull * 5120);
    EXPECT_FALSE(PreviewMemory(6144 * kMiB).fits(1500000));
    EXPECT_FALSE(memory.fits(~std::uint64_t{0})); // no overflow into a small figure
}

TEST(PreviewMemory, GrowthForeseesTheNextReading)
{
    // Bound 640 MiB: the margin is 10 MiB.
    PreviewMemory memory(640 * kMiB);
    EXPECT_FALSE(memory.overBound(100 * kMiB)); // +100: 100 + 200 + 10 < 640
    EXPECT_FALSE(memory.overBound(200 * kMiB)); // +100: 200 + 200 + 10 < 640
    EXPECT_FALSE(memory.overBound(300 * kMiB)); // +100: 300 + 200 + 10 = 510
    EXPECT_TRUE(memory.overBound(430 * kMiB));  // +130: 430 + 260 + 10 = 700 >= 640
    EXPECT_TRUE(memory.wasOverBound());
    EXPECT_TRUE(memory.overBound(0)); // once over, it stays so until the next page

    memory.restart();
    EXPECT_FALSE(memory.wasOverBound());
    EXPECT_TRUE(memory.overBound(300 * kMiB)); // +300 from nothing: 300 + 600 + 10 >= 640
}

} // namespace
