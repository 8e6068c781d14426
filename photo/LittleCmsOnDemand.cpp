// Little CMS for the converter, loaded at the first colour profile (see
// OnDemand.h): it was a sixth of the start-up of a run on a small picture.

#include "OnDemand.h"

#include <lcms2.h>

namespace {

// The library's file name, set by the build.
constexpr char kLittleCms[] = DOTMOSAIC_LCMS2_SONAME;
// Passed with the library name to every wrapper through the macro below.
constexpr char kUsers[] = "Colour profiles";

} // namespace

// Binds one function from the library, named `name`, as a local `real` with the same signature.
#define DOTMOSAIC_LITTLE_CMS(name) DOTMOSAIC_ON_DEMAND(kLittleCms, kUsers, name)

extern "C" {

// Each wrapper below has Little CMS's own name and C signature, so the converter's calls reach it,
// and it forwards every argument unchanged to `real`.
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

// Called per batch of pixels like every other wrapper, it repeats the same binding step before
// forwarding.
void cmsDoTransform(cmsHTRANSFORM transform, const void* input, void* output, cmsUInt32Number size)
{
    DOTMOSAIC_LITTLE_CMS(cmsDoTransform);
    real(transform, input, output, size);
}

} // extern "C"
