#pragma once

#include "PictureHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dotmosaic {

// What a picture's decoded pixels hold, four bytes a pixel, before they
// become sRGB.
enum class ColourInput {
    Rgb,       // R G B and a fourth byte (0x..BBGGRR), left as it is
    Grey,      // R = G = B, a grey picture expanded to RGB
    Cmyk,      // C M Y K ink, 255 for full ink
    AdobeCmyk, // C M Y K as Adobe's JPEGs store them: inverted, 0 for full ink
};

// The colours of one picture turned into sRGB as a viewer shows them,
// through the profile its file embeds (an ICC profile, or CICP code points),
// by Little CMS with the perceptual intent. A reader's ColourStage holds
// one: it is given the pixels' kind and the profile (setInput, setIcc or
// setCicp) from the header, keepStoredColours() from the decoding options,
// and converts each decoded row in place (convert) before anything averages
// it, after its alpha is laid over black. The transform is made once, at
// the first row converted.
//
// What converts nothing, leaving the pixels exactly as decoded: no profile,
// a profile that Little CMS cannot read (cut, a wrong size, a damaged tag)
// or that is not of the pixels' kind (a CMYK profile on RGB pixels), one
// that is sRGB already (its transform changes no colour by more than a
// level), CICP values without a transfer curve of their own (PQ, HLG), and
// keepStoredColours(). CMYK pixels always become RGB: without a profile they
// get the plain conversion, each of R G B (255 - ink) x (255 - black) / 255.
class ColourProfile {
public:
    explicit ColourProfile(ColourInput input = ColourInput::Rgb);
    ~ColourProfile();
    ColourProfile(const ColourProfile&) = delete;
    ColourProfile& operator=(const ColourProfile&) = delete;

    // The kind of pixels, as the reader decodes them.
    void setInput(ColourInput input);
    ColourInput input() const { return input_; }
    // The ICC profile's bytes; none (empty) for a picture without one.
    void setIcc(std::vector<std::uint8_t> icc);
    // CICP code points, for a picture without an ICC profile.
    void setCicp(CicpColour colour);
    // Leaves the values the file stores: the profile is not applied.
    void keepStoredColours();

    // Whether convert() changes any pixel: there is a transform to apply, or
    // CMYK to turn into RGB. Makes the transform on the first call.
    bool converts();
    // Turns `count` pixels of the kind input() names into sRGB 0x00BBGGRR in
    // place. RGB pixels keep their fourth byte (so alpha may ride along);
    // CMYK pixels end with it 0.
    void convert(std::uint32_t* pixels, std::size_t count);

private:
    struct Transform;

    void prepare();

    ColourInput input_;
    std::vector<std::uint8_t> icc_;
    bool hasCicp_ = false;
    CicpColour cicp_;
    bool keepStored_ = false;
    bool prepared_ = false;
    std::unique_ptr<Transform> transform_; // none when the profile changes nothing
};

} // namespace dotmosaic
