#include "ConverterFormats.h"

#include "FormatModule.h"
#include "HeifFormat.h"
#include "OnDemand.h"
#include "Picture.h"
#include "TiffFormat.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

namespace dotmosaic {

namespace {

// The modules' folder from the converter's, as installed and in the build
// tree alike: "../lib/x86_64-linux-gnu/dotmosaic".
constexpr char kModuleFolder[] = DOTMOSAIC_FORMAT_MODULE_FOLDER;

// A module's path for messages: the converter's folder as the kernel names
// it, then kModuleFolder. It is shown only; the module is opened by the
// dynamic loader's own $ORIGIN.
std::string moduleShown(const char* file)
{
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof executable)
        return std::string("$ORIGIN/") + kModuleFolder + "/" + file;
    const std::filesystem::path folder =
        std::filesystem::path(std::string(executable, static_cast<std::size_t>(length))).parent_path();
    return (folder / kModuleFolder / file).lexically_normal().string();
}

// The loader's reason without the file's name it begins with.
std::string reasonOf(const char* error, const char* file)
{
    if (error == nullptr)
        return "no reason given";
    const std::string_view text(error);
    const std::string named = std::string(file) + ": ";
    const std::size_t at = text.find(named);
    return std::string(at == std::string_view::npos ? text : text.substr(at + named.size()));
}

// One of the modules of FormatModule.h, loaded at its first picture.
class LateModule {
public:
    explicit constexpr LateModule(const char* file) : file_(file) {}

    // The reader of `format` (its name) on `file`. A module that cannot be
    // loaded is told for this picture (as memory where address space is
    // short); the next such picture tries again.
    std::unique_ptr<RowSource> open(std::string_view format, InputFile file)
    {
        for (const PictureFormat* held : module(format).formats)
            if (held->name == format)
                return held->open(std::move(file));
        fail(format, std::string("it has no ") + std::string(format) + " reader");
    }

private:
    [[noreturn]] void fail(std::string_view format, const std::string& reason) const
    {
        throw PictureError(std::string(format) + " pictures need the module " + moduleShown(file_) +
                           ", which could not be loaded: " + reason);
    }

    const FormatModule& module(std::string_view format)
    {
        const std::lock_guard lock(lock_);
        if (loaded_ != nullptr)
            return *loaded_;
        // A name with a slash: the dynamic loader puts the converter's own
        // folder for $ORIGIN and searches no path, LD_LIBRARY_PATH included.
        const std::string name = std::string("$ORIGIN/") + kModuleFolder + "/" + file_;
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const std::string reason = reasonOf(::dlerror(), file_);
            // A module that is there but could not be mapped: told as
            // memory, and tried again alone. (The check of its presence
            // only words the failure; the loader opened it.)
            std::error_code unknown;
            if (std::filesystem::exists(moduleShown(file_), unknown) && ondemand::addressSpaceIsShort())
                throw std::bad_alloc();
            fail(format, reason);
        }
        using Entry = const FormatModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kFormatModuleEntry));
        const FormatModule* module = entry != nullptr ? entry() : nullptr;
        if (module != nullptr && std::strcmp(module->build, DOTMOSAIC_FORMAT_MODULE_BUILD) == 0) {
            loaded_ = module; // kept loaded to the end of the run
            return *module;
        }
        const std::string reason = module == nullptr
                                       ? std::string("it has no ") + kFormatModuleEntry
                                       : std::string("it is of another build (") + module->build + ", not " +
                                             DOTMOSAIC_FORMAT_MODULE_BUILD + ")";
        ::dlclose(handle);
        fail(format, reason);
    }

    const char* file_;
    std::mutex lock_;
    const FormatModule* loaded_ = nullptr;
};

LateModule heifModule(kHeifModuleFile);
LateModule tiffModule(kTiffModuleFile);

// PictureFormat::open through `module`'s format named `Name`.
template <LateModule& module, const char* Name> std::unique_ptr<RowSource> openThroughModule(InputFile file)
{
    return module.open(Name, std::move(file));
}

constexpr char kHeicName[] = "HEIC";
constexpr char kAvifName[] = "AVIF";
constexpr char kTiffName[] = "TIFF";

} // namespace

constinit const PictureFormat kHeicThroughModule =
    heicFormatOpenedBy(openThroughModule<heifModule, kHeicName>);
constinit const PictureFormat kAvifThroughModule =
    avifFormatOpenedBy(openThroughModule<heifModule, kAvifName>);
constinit const PictureFormat kTiffThroughModule =
    tiffFormatOpenedBy(openThroughModule<tiffModule, kTiffName>);

} // namespace dotmosaic
