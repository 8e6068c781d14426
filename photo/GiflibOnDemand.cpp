// giflib for the converter, loaded at the first GIF picture (see OnDemand.h).

#include "OnDemand.h"

#include <gif_lib.h>

namespace {

// kGiflib is the library's soname, fixed at build time by DOTMOSAIC_GIFLIB_SONAME; kUsers names,
// in words, the pictures that need it.
constexpr char kGiflib[] = DOTMOSAIC_GIFLIB_SONAME;
constexpr char kUsers[] = "GIF pictures";

} // namespace

// Each wrapper below passes its own name here, and the macro binds `real` for that function; the
// wrapper then calls `real` with its arguments unchanged and returns its result.
#define DOTMOSAIC_GIFLIB(name) DOTMOSAIC_ON_DEMAND(kGiflib, kUsers, name)

extern "C" {

// The wrappers keep giflib's C names and signatures from gif_lib.h, so callers in the program
// reach them as they would the library's own functions.
GifFileType* DGifOpen(void* userPtr, InputFunc readFunc, int* error)
{
    DOTMOSAIC_GIFLIB(DGifOpen);
    return real(userPtr, readFunc, error);
}

int DGifCloseFile(GifFileType* file, int* error)
{
    DOTMOSAIC_GIFLIB(DGifCloseFile);
    return real(file, error);
}

int DGifGetRecordType(GifFileType* file, GifRecordType* type)
{
    DOTMOSAIC_GIFLIB(DGifGetRecordType);
    return real(file, type);
}

int DGifGetImageDesc(GifFileType* file)
{
    DOTMOSAIC_GIFLIB(DGifGetImageDesc);
    return real(file);
}

int DGifGetLine(GifFileType* file, GifPixelType* line, int length)
{
    DOTMOSAIC_GIFLIB(DGifGetLine);
    return real(file, line, length);
}

int DGifGetExtension(GifFileType* file, int* code, GifByteType** extension)
{
    DOTMOSAIC_GIFLIB(DGifGetExtension);
    return real(file, code, extension);
}

int DGifGetExtensionNext(GifFileType* file, GifByteType** extension)
{
    DOTMOSAIC_GIFLIB(DGifGetExtensionNext);
    return real(file, extension);
}

int DGifExtensionToGCB(const size_t length, const GifByteType* extension, GraphicsControlBlock* block)
{
    DOTMOSAIC_GIFLIB(DGifExtensionToGCB);
    return real(length, extension, block);
}

const char* GifErrorString(int error)
{
    DOTMOSAIC_GIFLIB(GifErrorString);
    return real(error);
}

} // extern "C"
