// Little CMS for the converter, loaded at the first colour profile: the
// functions ColourProfile calls, each forwarding to the library, which is
// opened with dlopen the first time one is called. Linked into the
// converter in place of the library itself (which it then does not name),
// so that a run whose pictures carry no profile never loads it: it was a
// sixth of the time of a run on a small picture.

#include "Picture.h"

#include <lcms2.h>

#include <dlfcn.h>
#include <string>

namespace {

// The library's name as its package installs it (liblcms2-2).
constexpr char kLittleCms[] = "liblcms2.so.2";

// The library, opened at the first call; a failure is told for the picture
// whose profile needed it, and the next call tries again.
void* littleCms()
{
    static void* const handle = [] {
        void* opened = ::dlopen(kLittleCms, RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            const char* reason = ::dlerror();
            throw dotmosaic::PictureError(
                std::string("Colour profiles need ") + kLittleCms +
                ", which could not be loaded: " + (reason ? reason : "no reason given"));
        }
        return opened;
    }();
    return handle;
}

template <typename Function> Function resolved(const char* name)
{
    void* found = ::dlsym(littleCms(), name);
    if (found == nullptr)
        throw dotmosaic::PictureError(std::string("Colour profiles need ") + kLittleCms + " with " + name +
                                      ", which it lacks");
    return reinterpret_cast<Function>(found);
}

} // namespace

// Each function of lcms2.h that ColourProfile uses, with its own signature.
#define DOTMOSAIC_LITTLE_CMS(name) static const auto real = resolved<decltype(&::name)>(#name)

extern "C" {

cmsToneCurve* cmsBuildParametricToneCurve(cmsContext context, cmsInt32Number type,
                                          const cmsFloat64Number params[])
{
    DOTMOSAIC_LITTLE_CMS(cmsBuildParametricToneCurve);
    return real(context, type, params);
}

void cmsFreeToneCurve(cmsToneCurve* curve)
{
    DOTMOSAIC_LITTLE_CMS(cmsFreeToneCurve);
    real(curve);
}

cmsHPROFILE cmsOpenProfileFromMem(const void* memory, cmsUInt32Number size)
{
    DOTMOSAIC_LITTLE_CMS(cmsOpenProfileFromMem);
    return real(memory, size);
}

cmsBool cmsCloseProfile(cmsHPROFILE profile)
{
    DOTMOSAIC_LITTLE_CMS(cmsCloseProfile);
    return real(profile);
}

cmsHPROFILE cmsCreateRGBProfile(const cmsCIExyY* whitePoint, const cmsCIExyYTRIPLE* primaries,
                                cmsToneCurve* const transferFunction[3])
{
    DOTMOSAIC_LITTLE_CMS(cmsCreateRGBProfile);
    return real(whitePoint, primaries, transferFunction);
}

cmsHPROFILE cmsCreate_sRGBProfile(void)
{
    DOTMOSAIC_LITTLE_CMS(cmsCreate_sRGBProfile);
    return real();
}

cmsHTRANSFORM cmsCreateTransform(cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output,
                                 cmsUInt32Number outputFormat, cmsUInt32Number intent, cmsUInt32Number flags)
{
    DOTMOSAIC_LITTLE_CMS(cmsCreateTransform);
    return real(input, inputFormat, output, outputFormat, intent, flags);
}

void cmsDeleteTransform(cmsHTRANSFORM transform)
{
    DOTMOSAIC_LITTLE_CMS(cmsDeleteTransform);
    real(transform);
}

void cmsDoTransform(cmsHTRANSFORM transform, const void* input, void* output, cmsUInt32Number size)
{
    DOTMOSAIC_LITTLE_CMS(cmsDoTransform);
    real(transform, input, output, size);
}

} // extern "C"
