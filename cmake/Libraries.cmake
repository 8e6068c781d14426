# The picture libraries, each found once, as imported targets visible to every
# folder: PkgConfig::SPNG, PkgConfig::LIBJPEG, PkgConfig::LIBWEBP,
# PkgConfig::LIBWEBPDEMUX, PkgConfig::LIBTIFF, GIFLIB::GIFLIB, PkgConfig::LIBHEIF, PkgConfig::DAV1D,
# PkgConfig::LIBDE265, Little CMS (PkgConfig::LCMS2) for the colour profiles and zlib for a PNG's
# profile; with the tests, also the second PNG decoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET GLOBAL spng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET GLOBAL lcms2)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
# libwebp's demuxer, which finds an animation's first frame.
pkg_check_modules(LIBWEBPDEMUX REQUIRED IMPORTED_TARGET GLOBAL libwebpdemux)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET GLOBAL libtiff-4)
# giflib ships no pkg-config file on Debian 12: its header and library by
# name, as the imported target GIFLIB::GIFLIB.
find_path(GIFLIB_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIFLIB_LIBRARY NAMES gif REQUIRED)
add_library(GIFLIB::GIFLIB UNKNOWN IMPORTED GLOBAL)
set_target_properties(GIFLIB::GIFLIB PROPERTIES IMPORTED_LOCATION "${GIFLIB_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${GIFLIB_INCLUDE_DIR}")
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET GLOBAL libheif)
# dav1d itself, for an AVIF's single opaque picture (libheif decodes the rest).
pkg_check_modules(DAV1D REQUIRED IMPORTED_TARGET GLOBAL dav1d)
# libde265, which decodes libheif's HEVC pictures in the calling thread.
pkg_check_modules(LIBDE265 REQUIRED IMPORTED_TARGET GLOBAL libde265)
if(BUILD_TESTING)
    pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
endif()
