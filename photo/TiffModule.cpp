// The module dotmosaic-tiff.so: the TiffReader, loaded by the converter at its
// first such picture (see FormatModule.h).

#include "FormatModule.h"
#include "TiffReader.h"

namespace dotmosaic {

namespace {

constexpr const PictureFormat* kModuleFormats[] = {&kTiffFormat};

constinit const FormatModule kModule{DOTMOSAIC_FORMAT_MODULE_BUILD, kModuleFormats};

} // namespace

extern "C" __attribute__((visibility("default"))) const FormatModule* dotmosaic_format_module()
{
    return &kModule;
}

} // namespace dotmosaic
