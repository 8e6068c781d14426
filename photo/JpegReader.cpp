#include "JpegReader.h"

#include "ByteCursor.h"
#include "ExifOrientation.h"
#include "Orientation.h"
#include "Picture.h"
#include "ReaderLimits.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string_view>

namespace dotmosaic {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return,
// and damage it can decode past (a truncated file, a bad code) through
// emit_message as a warning. Both end here: the message is kept and control
// jumps back to the setjmp in the guarded call below. Only libjpeg's C frames
// lie in between, so no destructor is skipped; the caller then throws.
struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpBack(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    error->manager.format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void onError(j_common_ptr info)
{
    jumpBack(info);
}

void onMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning; higher levels are trace messages. Two warnings
    // are about the header's labels alone and leave the picture whole, and
    // so do stray bytes between the segments (which cameras and editors
    // write): libjpeg skips them to the next marker, every pixel decoded.
    if (level >= 0)
        return;
    const int code = info->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_EXTRANEOUS_DATA)
        return;
    jumpBack(info);
}

} // namespace

namespace {

// libjpeg's source of bytes, read from the file a block at a time where
// libjpeg asks for more. As jpeg_mem_src does, a file that ends early gives a
// warning (which fails the picture, see onMessage) and a fake end of image.
struct BlockSource {
    jpeg_source_mgr manager{};
    std::optional<ByteCursor> cursor;
};

void initSource(j_decompress_ptr)
{
}

boolean fillBlock(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<BlockSource*>(info->src);
    static const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};
    const std::span<const std::uint8_t> block = source->cursor->nextBlock();
    if (source->cursor->readFailed())
        ERREXIT(info, JERR_FILE_READ);
    if (block.empty()) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->manager.next_input_byte = kFakeEnd;
        source->manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source->manager.next_input_byte = block.data();
    source->manager.bytes_in_buffer = block.size();
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count)
{
    jpeg_source_mgr& manager = *info->src;
    if (count <= 0)
        return;
    while (count > static_cast<long>(manager.bytes_in_buffer)) {
        count -= static_cast<long>(manager.bytes_in_buffer);
        manager.fill_input_buffer(info);
    }
    manager.next_input_byte += count;
    manager.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termSource(j_decompress_ptr)
{
}

} // namespace

struct JpegReader::Decoder {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    BlockSource source;
    bool created = false;

    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

namespace {

// Runs `calls` (libjpeg calls alone: no object with a destructor may live in
// them, since libjpeg's error jumps out past them) under the error manager's
// setjmp. False when libjpeg failed, with the reason in the manager's message.
template <typename Calls> bool guarded(ErrorManager& error, Calls&& calls)
{
    if (setjmp(error.jump))
        return false;
    calls();
    return true;
}

bool create(jpeg_decompress_struct& info, ErrorManager& error, bool& created)
{
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    error.manager.emit_message = onMessage;
    return guarded(error, [&] {
        jpeg_create_decompress(&info);
        created = true;
    });
}

bool readHeader(jpeg_decompress_struct& info, ErrorManager& error, BlockSource& source, const InputFile& file)
{
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillBlock;
    source.manager.skip_input_data = skipBytes;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.cursor.emplace(file, PictureError::cutShort("JPEG"));
    info.src = &source.manager;
    return guarded(error, [&] {
        jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info, TRUE);
    });
}

bool startDecompress(jpeg_decompress_struct& info, ErrorManager& error)
{
    return guarded(error, [&] { jpeg_start_decompress(&info); });
}

bool readScanline(jpeg_decompress_struct& info, ErrorManager& error, std::uint32_t* row)
{
    // From memory libjpeg never suspends: each call gives the one row.
    return guarded(error, [&] {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(row)};
        jpeg_read_scanlines(&info, rows, 1);
    });
}

bool finishDecompress(jpeg_decompress_struct& info, ErrorManager& error)
{
    return guarded(error, [&] { jpeg_finish_decompress(&info); });
}

} // namespace

JpegReader::JpegReader(std::vector<std::uint8_t> bytes) : JpegReader(InputFile(std::move(bytes), "JPEG"))
{
}

JpegReader::JpegReader(InputFile file) : file_(std::move(file)), decoder_(new Decoder)
{
    jpeg_decompress_struct& info = decoder_->info;
    ErrorManager& error = decoder_->error;
    if (!create(info, error, decoder_->created))
        throw std::bad_alloc();
    refuseEmpty("JPEG", file_.size());
    if (!readHeader(info, error, decoder_->source, file_))
        fail();
    checkPixelCount("JPEG", info.image_width, info.image_height);
    // Four bytes a pixel, R G B and one unused: 0x..BBGGRR when read as a
    // little-endian word. CMYK (YCCK turned into it by libjpeg) is four bytes
    // too, made RGB as each row is decoded.
    info.out_color_space = JCS_EXT_RGBX;
    readColourProfile();

    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            orientation_ = exifOrientation({marker->data, marker->data_length});
            break;
        }
    }
    storedWidth_ = static_cast<int>(info.image_width);
    storedHeight_ = static_cast<int>(info.image_height);
    fullWidth_ = storedWidth_;
    fullHeight_ = storedHeight_;
    const bool transposed = orientation_ >= 5;
    width_ = transposed ? storedHeight_ : storedWidth_;
    height_ = transposed ? storedWidth_ : storedHeight_;
    header_.width = width_;
    header_.height = height_;
    header_.orientation = orientation_;
}

JpegReader::~JpegReader() = default;

void JpegReader::fail()
{
    // The file ended, or could not be read: what the cursor says.
    if (decoder_->source.cursor->failed()) {
        failure_.fail(decoder_->source.cursor->failure());
    }
    // A progressive picture's coefficients are held whole: running out of
    // memory for them is no damage of the file. Past libjpeg's 65500 pixels
    // a side: the same refusal as any picture too large, naming the size the
    // frame header gives.
    const int code = decoder_->error.manager.msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_IMAGE_TOO_BIG) {
        try {
            if (code == JERR_OUT_OF_MEMORY)
                throwOutOfMemory();
            throwTooLarge("JPEG", decoder_->info.image_width, decoder_->info.image_height);
        } catch (const PictureError& error) {
            failure_.fail(error);
        }
    }
    // libjpeg's own texts start with a capital and some with "Corrupt JPEG
    // data: ", which the message says already.
    std::string reason = decoder_->error.message;
    constexpr std::string_view kSaid = "Corrupt JPEG data: ";
    if (reason.starts_with(kSaid))
        reason.erase(0, kSaid.size());
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1])))
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    failure_.fail(PictureError("JPEG data is corrupt: " + reason));
}

void JpegReader::readColourProfile()
{
    jpeg_decompress_struct& info = decoder_->info;
    // CMYK JPEGs hold their inks inverted, as Adobe's programs write them,
    // with or without Adobe's marker: other readers take them so too.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        info.out_color_space = JCS_CMYK;
        colour_.setInput(ColourInput::AdobeCmyk);
    } else if (info.jpeg_color_space == JCS_GRAYSCALE) {
        colour_.setInput(ColourInput::Grey);
    }
    std::vector<std::span<const std::uint8_t>> app2;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 2)
            app2.emplace_back(marker->data, marker->data_length);
    header_.icc = iccFromJpegMarkers(app2);
    colour_.setColour(header_);
}

bool JpegReader::setDecodeOptions(const DecodeOptions& options)
{
    if (started_ || failure_.failed())
        return false;
    colour_.setOptions(options);
    if (options.smallestWidth < 1 || options.smallestHeight < 1)
        return false;
    return decodeSmaller(options.smallestWidth, options.smallestHeight);
}

void JpegReader::nextStoredRow()
{
    if (!readScanline(decoder_->info, decoder_->error, row_.data()))
        fail();
    colour_.convert(row_.data(), row_.size());
    ++rowY_;
    // After the last row, read on to the end of the image, so that a file
    // cut off after the pixels still counts as damaged.
    if (rowY_ == storedHeight_ - 1 && !finishDecompress(decoder_->info, decoder_->error))
        fail();
}

bool JpegReader::decodeSmaller(int minWidth, int minHeight)
{
    jpeg_decompress_struct& info = decoder_->info;
    const bool transposed = orientation_ >= 5;
    const std::uint64_t needWidth =
        static_cast<std::uint64_t>(std::max(transposed ? minHeight : minWidth, 1));
    const std::uint64_t needHeight =
        static_cast<std::uint64_t>(std::max(transposed ? minWidth : minHeight, 1));
    // The smallest scale first. libjpeg scales the chroma of a subsampled
    // picture by its IDCT too, so nothing is upsampled at these scales.
    for (const unsigned denominator : {8u, 4u, 2u}) {
        const std::uint64_t width = (std::uint64_t{info.image_width} + denominator - 1) / denominator;
        const std::uint64_t height = (std::uint64_t{info.image_height} + denominator - 1) / denominator;
        if (width < needWidth || height < needHeight)
            continue;
        info.scale_num = 1;
        info.scale_denom = denominator;
        if (!guarded(decoder_->error, [&] { jpeg_calc_output_dimensions(&info); }))
            fail();
        storedWidth_ = static_cast<int>(info.output_width);
        storedHeight_ = static_cast<int>(info.output_height);
        scale_ = static_cast<int>(denominator);
        width_ = transposed ? storedHeight_ : storedWidth_;
        height_ = transposed ? storedWidth_ : storedHeight_;
        return true;
    }
    return false;
}

RowSource::Coverage JpegReader::coverageX() const
{
    // Which stored axis runs along x as shown, and whether end to end
    // (Orientation.h): mirrored left-right (2, 3), or the stored bottom row
    // on the left (6, 7).
    const bool transposed = orientation_ >= 5;
    const bool reversed = orientation_ == 2 || orientation_ == 3 || orientation_ == 6 || orientation_ == 7;
    return {scale_, transposed ? fullHeight_ : fullWidth_, reversed};
}

RowSource::Coverage JpegReader::coverageY() const
{
    // Mirrored top-bottom (3, 4), or the stored right column at the bottom
    // (7, 8).
    const bool transposed = orientation_ >= 5;
    const bool reversed = orientation_ == 3 || orientation_ == 4 || orientation_ == 7 || orientation_ == 8;
    return {scale_, transposed ? fullWidth_ : fullHeight_, reversed};
}

void JpegReader::start()
{
    started_ = true;
    // A picture of several scans (progressive) has its coefficients held
    // whole from the start, sized by the frame header. Each 8 x 8 block of
    // each component takes a Huffman code of at least a bit in its first
    // scan: a file too small for that many bits is cut short, and is refused
    // so before the coefficients are allocated. (Arithmetic coding can take
    // less than a bit a block.)
    const jpeg_decompress_struct& info = decoder_->info;
    if (jpeg_has_multiple_scans(&decoder_->info) && !info.arith_code) {
        std::uint64_t blocks = 0;
        for (int c = 0; c < info.num_components; ++c)
            blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
        if (file_.size() * 8 < blocks)
            failure_.fail(PictureError::cutShort("JPEG"));
    }
    if (!startDecompress(decoder_->info, decoder_->error))
        fail();
    row_.resize(static_cast<std::size_t>(storedWidth_));
}

void JpegReader::turnWhole()
{
    shown_ = TurnedPicture(orientation_, storedRows_);
    row_ = {};
}

void JpegReader::readStoredRow(int y, int x0, int count, std::uint32_t* out)
{
    failure_.check();
    if (!started_)
        start();
    while (rowY_ < y)
        nextStoredRow();
    for (int i = 0; i < count; ++i)
        out[i] = row_[static_cast<std::size_t>(x0 + i)] & 0x00FFFFFFu;
}

void JpegReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    failure_.check();
    if (!started_)
        start();
    if (orientation_ >= 3 && !shown_.held())
        turnWhole();
    if (shown_.held()) {
        shown_.readRow(y, x0, count, out);
        return;
    }
    while (rowY_ < y)
        nextStoredRow();
    const std::uint32_t* row = row_.data();
    if (orientation_ == 2) { // mirrored left-right
        for (int i = 0; i < count; ++i)
            out[i] = row[storedWidth_ - 1 - (x0 + i)] & 0x00FFFFFFu;
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = row[x0 + i] & 0x00FFFFFFu;
}

bool hasJpegSignature(std::span<const std::uint8_t> first)
{
    return hasSignature(first, 0, "\xFF\xD8\xFF");
}

namespace {

constexpr std::string_view kJpegExtensions[] = {"jpg", "jpeg"};

} // namespace

constinit const PictureFormat kJpegFormat{"JPEG", "a JPEG picture", kJpegExtensions, hasJpegSignature,
                                          openStreamed<JpegReader>};

std::vector<std::uint8_t> iccFromJpegMarkers(std::span<const std::span<const std::uint8_t>> markers)
{
    static constexpr char kTag[] = "ICC_PROFILE"; // and its terminating 0
    constexpr std::size_t kHead = sizeof kTag + 2;
    std::vector<std::span<const std::uint8_t>> pieces;
    std::size_t total = 0;
    for (const std::span<const std::uint8_t> marker : markers) {
        if (marker.size() < kHead || std::memcmp(marker.data(), kTag, sizeof kTag) != 0)
            continue;
        const unsigned number = marker[sizeof kTag];
        const unsigned count = marker[sizeof kTag + 1];
        if (count == 0 || number == 0 || number > count)
            return {};
        if (pieces.empty())
            pieces.resize(count);
        if (pieces.size() != count || !pieces[number - 1].empty() || marker.size() == kHead)
            return {};
        pieces[number - 1] = marker.subspan(kHead);
        total += pieces[number - 1].size();
    }
    std::vector<std::uint8_t> icc;
    if (pieces.empty())
        return icc;
    for (const std::span<const std::uint8_t> piece : pieces)
        if (piece.empty())
            return {};
    icc.reserve(total);
    for (const std::span<const std::uint8_t> piece : pieces)
        icc.insert(icc.end(), piece.begin(), piece.end());
    return icc;
}

} // namespace dotmosaic
