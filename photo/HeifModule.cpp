// The module dotmosaic-heif.so: the HeifReader, loaded by the converter at its
// first such picture (see FormatModule.h).

#include "FormatModule.h"
#include "HeifReader.h"

namespace dotmosaic {

namespace {

constexpr const PictureFormat* kModuleFormats[] = {&kHeicFormat, &kAvifFormat};

constinit const FormatModule kModule{DOTMOSAIC_FORMAT_MODULE_BUILD, kModuleFormats};

} // namespace

extern "C" __attribute__((visibility("default"))) const FormatModule* dotmosaic_format_module()
{
    return &kModule;
}

} // namespace dotmosaic
