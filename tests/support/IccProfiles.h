#pragma once
// Colour profiles for the tests, made with Little CMS as they run (none is
// kept in the repository), and JPEGs that carry one.

#include <lcms2.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace testfiles {

inline std::string saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size))
        throw std::logic_error("the test profile cannot be saved");
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline void describe(cmsHPROFILE profile, const char* text)
{
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
}

// Adobe RGB (1998) from its published values: wide primaries, D65,
// gamma 563/256.
inline const std::string& adobeRgb()
{
    static const std::string bytes = [] {
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(gamma);
        describe(profile, "Wide RGB for tests");
        return saved(profile);
    }();
    return bytes;
}

inline const std::string& sRgb()
{
    static const std::string bytes = saved(cmsCreate_sRGBProfile());
    return bytes;
}

// A grey of gamma 1.8 (a Mac's old grey).
inline const std::string& grey18()
{
    static const std::string bytes = [] {
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
        cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
        cmsFreeToneCurve(gamma);
        describe(profile, "Grey 1.8 for tests");
        return saved(profile);
    }();
    return bytes;
}

// A printer's CMYK profile in miniature: a table from CMYK to Lab of the
// plain conversion, with the ink made a little darker, so that it differs
// from the conversion without a profile.
inline const std::string& cmykProfile()
{
    static const std::string bytes = [] {
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(lab);
        cmsCloseProfile(srgb);
        cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        describe(profile, "CMYK for tests");
        cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
        cmsStage* table = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
        cmsStageSampleCLut16bit(
            table,
            [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
                double rgb[3];
                const double k = in[3] / 65535.0;
                for (int c = 0; c < 3; ++c)
                    rgb[c] = std::pow((1 - in[c] / 65535.0) * (1 - k), 1.2);
                cmsCIELab colour;
                cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &colour, 1);
                cmsFloat2LabEncoded(out, &colour);
                return TRUE;
            },
            toLab, 0);
        // Its file form (lutAtoBType) has curves on either side of the table.
        cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
        cmsPipelineInsertStage(pipeline, cmsAT_END, table);
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
        cmsPipelineFree(pipeline);
        cmsDeleteTransform(toLab);
        return saved(profile);
    }();
    return bytes;
}

// A JPEG's bytes with `profile` in APP2 markers of at most `piece` bytes,
// written in the order `order` gives (1-based numbers), after SOI.
inline std::string jpegWithProfile(const std::string& jpeg, const std::string& profile, std::size_t piece,
                                   std::vector<int> order = {})
{
    const int count = static_cast<int>((profile.size() + piece - 1) / piece);
    if (order.empty())
        for (int i = 1; i <= count; ++i)
            order.push_back(i);
    std::string markers;
    for (const int number : order) {
        const std::string part = profile.substr(static_cast<std::size_t>(number - 1) * piece, piece);
        const std::string body =
            std::string("ICC_PROFILE", 12) + static_cast<char>(number) + static_cast<char>(count) + part;
        const std::size_t length = body.size() + 2;
        markers +=
            std::string("\xFF\xE2", 2) + static_cast<char>(length >> 8) + static_cast<char>(length) + body;
    }
    return jpeg.substr(0, 2) + markers + jpeg.substr(2);
}

} // namespace testfiles
