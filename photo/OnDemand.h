#pragma once
// The converter's stand-ins for libraries that most runs do not need (Little
// CMS, giflib, libwebpdemux): each of their functions a reader calls is
// defined with the library's own signature, and forwards to the library,
// opened with dlopen at the first call. Linked into the converter before the
// libraries, with --as-needed, so that the converter does not name them and
// a run that meets none of their pictures never loads them.

#include "Picture.h"

#include <cerrno>
#include <dlfcn.h>
#include <new>
#include <string>
#include <sys/mman.h>

namespace dotmosaic::ondemand {

// Whether a library that the dynamic loader could not load failed for want
// of address space: its reason then says only that a segment could not be
// mapped, and errno is the loader's own again. Told by a reservation of
// 64 MiB, about what the largest of them maps with what it needs (the HEIF
// module: libheif and its codecs), made and let go at once.
inline bool addressSpaceIsShort()
{
    void* probe =
        ::mmap(nullptr, std::size_t{64} << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return errno == ENOMEM;
    ::munmap(probe, std::size_t{64} << 20);
    return false;
}

// The library named `soname`, opened at the first call; a failure is told
// for the picture that needed it ("GIF pictures need libgif.so.7, which could
// not be loaded: REASON", or as memory, std::bad_alloc, where address space
// is short), and the next call tries again.
template <const char* Soname, const char* Users> void* library()
{
    static void* const handle = [] {
        void* opened = ::dlopen(Soname, RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            const char* reason = ::dlerror();
            if (addressSpaceIsShort())
                throw std::bad_alloc();
            throw PictureError(std::string(Users) + " need " + Soname + ", which could not be loaded: " +
                               (reason != nullptr ? reason : "no reason given"));
        }
        return opened;
    }();
    return handle;
}

template <typename Function, const char* Soname, const char* Users> Function resolved(const char* name)
{
    void* found = ::dlsym(library<Soname, Users>(), name);
    if (found == nullptr)
        throw PictureError(std::string(Users) + " need " + Soname + " with " + name + ", which it lacks");
    return reinterpret_cast<Function>(found);
}

} // namespace dotmosaic::ondemand

// In a stand-in for `name`: `real`, the library's own function, resolved at
// the first call. SONAME and USERS name the library and what needs it.
#define DOTMOSAIC_ON_DEMAND(SONAME, USERS, name)                                                             \
    static const auto real = ::dotmosaic::ondemand::resolved<decltype(&::name), SONAME, USERS>(#name)
