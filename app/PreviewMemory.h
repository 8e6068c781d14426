#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The preview's memory: what its render process may hold, whether a page is
// foreseen to fit, and when a growing render process must be ended. Plain
// arithmetic, without the engine.
class PreviewMemory {
public:
    // The engine's renderer memory for each colour run of a page, as
    // measured in the window: about 5 KB.
    static constexpr std::uint64_t kBytesPerRun = 5 * 1024;

    explicit PreviewMemory(std::uint64_t bound) : bound_(bound) {}

    // The bound: DOTMOSAIC_PREVIEW_MEMORY_MB as `typed` (from the
    // environment) when it is a positive whole number, else the build's
    // setting when positive, else a quarter of the machine's physical memory
    // (1 GiB when that is not known).
    static std::uint64_t chooseBound(std::optional<std::string_view> typed, std::uint64_t builtMiB,
                                     std::uint64_t physicalBytes);

    std::uint64_t bound() const { return bound_; }

    // What a page of `runs` colour runs is foreseen to need in the engine.
    static std::uint64_t foreseen(std::uint64_t runs);
    // Whether such a page is foreseen to fit within the bound.
    bool fits(std::uint64_t runs) const { return foreseen(runs) < bound_; }

    // A new page: its render process is watched from nothing.
    void restart();
    // One reading of the render process's resident memory. True, from then
    // on, once the growth since the last reading foresees the next reading
    // past the bound (with a margin of 1/64 of it for what may come in
    // between): the process must then be ended before it gets there.
    bool overBound(std::uint64_t resident);
    bool wasOverBound() const { return over_; }

private:
    std::uint64_t bound_;
    std::uint64_t last_ = 0;
    bool over_ = false;
};
