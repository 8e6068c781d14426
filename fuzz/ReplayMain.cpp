// Replays fuzz inputs (files or folders of files) through a fuzz target
// without libFuzzer, so that ctest keeps every corpus file and crasher green.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Runs the fuzz target once for each file named on the command line, and for each regular file
// found recursively under a named folder, reading each file whole in binary mode. It returns 1 if
// a named path is missing or no file was replayed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> inputs;
        // A missing path stops the run at once rather than being skipped.
        if (!fs::exists(argv[i])) {
            std::fprintf(stderr, "missing fuzz inputs: %s\n", argv[i]);
            return 1;
        }
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else {
            inputs.emplace_back(argv[i]);
        }
        for (const fs::path& input : inputs) {
            std::ifstream in(input, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
    }
    std::printf("replayed %zu inputs\n", files);
    // Replaying no files counts as a failure, so an empty corpus is caught.
    return files > 0 ? 0 : 1;
}
