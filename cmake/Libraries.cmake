# The picture libraries, each found once, as imported targets visible to every
# folder: PkgConfig::SPNG, PkgConfig::LIBJPEG, PkgConfig::LIBWEBP,
# PkgConfig::LIBHEIF; with the
# tests, also the second PNG decoder and zlib they build fixtures with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET GLOBAL spng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET GLOBAL libheif)
if(BUILD_TESTING)
    pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
    pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
endif()
