#include "ColourProfile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace dotmosaic {

namespace {

// A colour that no transform changes by more than this, in any channel of
// the probe below, is taken as unchanged: an sRGB profile, whose transform to
// Little CMS's own sRGB gives back every value or one next to it.
constexpr int kUnchangedLevels = 1;

// round(a * b / 255) for a and b from 0 to 255.
std::uint32_t times255(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t t = a * b + 128;
    return ((t >> 8) + t) >> 8;
}

struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

// A transfer curve of H.273 as Little CMS's parametric curve of type 4,
// Y = (aX + b)^g from X = d on, Y = cX below; nothing for those it has no
// curve for (PQ, HLG and the rest: no tone mapping is done).
std::unique_ptr<cmsToneCurve, CurveFree> transferCurve(int transfer)
{
    cmsFloat64Number p[5] = {};
    switch (transfer) {
    case 1: // BT.709, and the curves that share it: taken as sRGB's, as displays show them
    case 2: // unspecified
    case 6:
    case 13: // sRGB
    case 14:
    case 15:
        p[0] = 2.4;
        p[1] = 1.0 / 1.055;
        p[2] = 0.055 / 1.055;
        p[3] = 1.0 / 12.92;
        p[4] = 0.04045;
        break;
    case 4: // gamma 2.2
    case 5: // gamma 2.8
    case 8: // linear
        p[0] = transfer == 4 ? 2.2 : transfer == 5 ? 2.8 : 1.0;
        p[1] = 1.0;
        p[2] = 0.0;
        p[3] = 0.0;
        p[4] = 0.0;
        break;
    default:
        return nullptr;
    }
    return std::unique_ptr<cmsToneCurve, CurveFree>(cmsBuildParametricToneCurve(nullptr, 4, p));
}

bool sRgbTransfer(int transfer)
{
    return transfer == 1 || transfer == 2 || transfer == 6 || transfer == 13 || transfer == 14 ||
           transfer == 15;
}

// An RGB profile of H.273 colour primaries and a transfer curve; nothing
// for sRGB's own (BT.709 primaries) and for what has no profile here.
Profile cicpProfile(CicpColour colour)
{
    struct Primaries {
        int code;
        double rx, ry, gx, gy, bx, by, wx, wy;
    };
    static constexpr double kD65x = 0.3127, kD65y = 0.3290;
    static constexpr Primaries kPrimaries[] = {
        {1, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65x, kD65y},  // BT.709, sRGB
        {4, 0.670, 0.330, 0.210, 0.710, 0.140, 0.080, 0.310, 0.316},  // BT.470 M
        {5, 0.640, 0.330, 0.290, 0.600, 0.150, 0.060, kD65x, kD65y},  // BT.470 B, G
        {6, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y},  // BT.601 525
        {7, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y},  // SMPTE 240M
        {8, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316},  // generic film
        {9, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65x, kD65y},  // BT.2020
        {11, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}, // DCI P3
        {12, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65x, kD65y}, // Display P3
        {22, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077, kD65x, kD65y}, // EBU 3213
    };
    const int code = colour.primaries == 2 ? 1 : colour.primaries;
    if (code == 1 && sRgbTransfer(colour.transfer))
        return nullptr;
    const Primaries* found = nullptr;
    for (const Primaries& primaries : kPrimaries)
        if (primaries.code == code)
            found = &primaries;
    const auto curve = transferCurve(colour.transfer);
    if (found == nullptr || !curve)
        return nullptr;
    const cmsCIExyY white = {found->wx, found->wy, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {found->rx, found->ry, 1.0}, {found->gx, found->gy, 1.0}, {found->bx, found->by, 1.0}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

std::uint32_t big32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint32_t signature(cmsUInt32Number value)
{
    return static_cast<std::uint32_t>(value);
}

// A profile's device class and colour space as its header gives them, read
// from the bytes rather than through Little CMS's enums, which a damaged
// profile would fill with values outside them.
struct ProfileKind {
    std::uint32_t deviceClass = 0;
    std::uint32_t space = 0;
};

// Whether a profile of this kind converts pixels of this kind into sRGB.
bool fits(ProfileKind kind, ColourInput input)
{
    switch (kind.deviceClass) {
    case signature(cmsSigInputClass):
    case signature(cmsSigDisplayClass):
    case signature(cmsSigOutputClass):
    case signature(cmsSigColorSpaceClass):
        break;
    default: // device links, abstract and named-colour profiles
        return false;
    }
    switch (input) {
    case ColourInput::Rgb:
        return kind.space == signature(cmsSigRgbData);
    case ColourInput::Grey:
        return kind.space == signature(cmsSigGrayData) || kind.space == signature(cmsSigRgbData);
    case ColourInput::Cmyk:
    case ColourInput::AdobeCmyk:
        return kind.space == signature(cmsSigCmykData);
    }
    return false;
}

int channelDifference(std::uint32_t a, std::uint32_t b)
{
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        most = std::max(most, std::abs(d));
    }
    return most;
}

// Whether an RGB transform leaves every colour as it was, to a level: tried
// on each channel's every value alone and on grey, and on a grid through the
// cube.
bool leavesColours(cmsHTRANSFORM transform)
{
    std::vector<std::uint32_t> probe;
    probe.reserve(4 * 256 + 16 * 16 * 16);
    for (std::uint32_t v = 0; v < 256; ++v) {
        probe.push_back(v);
        probe.push_back(v << 8);
        probe.push_back(v << 16);
        probe.push_back(v | v << 8 | v << 16);
    }
    for (std::uint32_t r = 0; r < 16; ++r)
        for (std::uint32_t g = 0; g < 16; ++g)
            for (std::uint32_t b = 0; b < 16; ++b)
                probe.push_back((r * 17) | (g * 17) << 8 | (b * 17) << 16);
    std::vector<std::uint32_t> result(probe.size());
    cmsDoTransform(transform, probe.data(), result.data(), static_cast<cmsUInt32Number>(probe.size()));
    for (std::size_t i = 0; i < probe.size(); ++i)
        if (channelDifference(probe[i], result[i]) > kUnchangedLevels)
            return false;
    return true;
}

} // namespace

struct ColourProfile::Transform {
    cmsHTRANSFORM handle = nullptr;
    // A grey picture through a grey profile: the sRGB colour of each level.
    bool byTable = false;
    std::uint32_t table[256] = {};

    ~Transform()
    {
        if (handle != nullptr)
            cmsDeleteTransform(handle);
    }
};

ColourProfile::ColourProfile(ColourInput input) : input_(input)
{
}

ColourProfile::~ColourProfile() = default;

void ColourProfile::setInput(ColourInput input)
{
    input_ = input;
    prepared_ = false;
    transform_.reset();
}

void ColourProfile::setIcc(std::vector<std::uint8_t> icc)
{
    icc_ = std::move(icc);
    prepared_ = false;
    transform_.reset();
}

void ColourProfile::setCicp(CicpColour colour)
{
    cicp_ = colour;
    hasCicp_ = true;
    prepared_ = false;
    transform_.reset();
}

void ColourProfile::keepStoredColours()
{
    keepStored_ = true;
    prepared_ = false;
    transform_.reset();
}

void ColourProfile::prepare()
{
    prepared_ = true;
    transform_.reset();
    if (keepStored_)
        return;
    Profile in;
    ProfileKind kind{signature(cmsSigDisplayClass), signature(cmsSigRgbData)}; // a CICP profile's
    if (!icc_.empty()) {
        // The header is 128 bytes; the class and the colour space lie at 12 and 16.
        if (icc_.size() < 128)
            return;
        kind = {big32(icc_.data() + 12), big32(icc_.data() + 16)};
        in.reset(cmsOpenProfileFromMem(icc_.data(), static_cast<cmsUInt32Number>(icc_.size())));
    } else if (hasCicp_ && (input_ == ColourInput::Rgb || input_ == ColourInput::Grey)) {
        in = cicpProfile(cicp_);
    }
    if (!in || !fits(kind, input_))
        return;
    const Profile out(cmsCreate_sRGBProfile());
    if (!out)
        return;
    const bool grey = kind.space == signature(cmsSigGrayData);
    cmsUInt32Number inFormat = TYPE_RGBA_8;
    if (input_ == ColourInput::Cmyk)
        inFormat = TYPE_CMYK_8;
    else if (input_ == ColourInput::AdobeCmyk)
        inFormat = TYPE_CMYK_8_REV;
    else if (grey)
        inFormat = TYPE_GRAY_8;
    auto transform = std::make_unique<Transform>();
    transform->handle = cmsCreateTransform(in.get(), inFormat, out.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    if (transform->handle == nullptr)
        return;
    if (grey) {
        std::uint8_t levels[256];
        for (int v = 0; v < 256; ++v)
            levels[v] = static_cast<std::uint8_t>(v);
        cmsDoTransform(transform->handle, levels, transform->table, 256);
        for (std::uint32_t& colour : transform->table)
            colour &= 0x00FFFFFFu;
        transform->byTable = true;
        cmsDeleteTransform(transform->handle);
        transform->handle = nullptr;
    } else if (inFormat == TYPE_RGBA_8 && leavesColours(transform->handle)) {
        return;
    }
    transform_ = std::move(transform);
}

bool ColourProfile::converts()
{
    if (!prepared_)
        prepare();
    return transform_ != nullptr || input_ == ColourInput::Cmyk || input_ == ColourInput::AdobeCmyk;
}

void ColourProfile::convert(std::uint32_t* pixels, std::size_t count)
{
    if (!prepared_)
        prepare();
    const bool cmyk = input_ == ColourInput::Cmyk || input_ == ColourInput::AdobeCmyk;
    if (transform_ && transform_->byTable) {
        for (std::size_t i = 0; i < count; ++i)
            pixels[i] = transform_->table[pixels[i] & 0xFF];
        return;
    }
    if (transform_) {
        // Little CMS converts in place where the formats are of one size.
        cmsDoTransform(transform_->handle, pixels, pixels, static_cast<cmsUInt32Number>(count));
        if (cmyk)
            for (std::size_t i = 0; i < count; ++i)
                pixels[i] &= 0x00FFFFFFu;
        return;
    }
    if (!cmyk)
        return;
    const bool inverted = input_ == ColourInput::AdobeCmyk;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        std::uint32_t c = p & 0xFF, m = (p >> 8) & 0xFF, y = (p >> 16) & 0xFF, k = p >> 24;
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        pixels[i] = times255(c, k) | times255(m, k) << 8 | times255(y, k) << 16;
    }
}

} // namespace dotmosaic
