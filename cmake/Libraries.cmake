# The picture libraries, each found once, as imported targets visible to every
# folder: PkgConfig::SPNG, PkgConfig::LIBJPEG, PkgConfig::LIBWEBP and
# PkgConfig::LIBWEBPDEMUX; with the tests, also the second PNG decoder and
# zlib they build fixtures with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET GLOBAL spng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
# libwebp's demuxer, which finds an animation's first frame.
pkg_check_modules(LIBWEBPDEMUX REQUIRED IMPORTED_TARGET GLOBAL libwebpdemux)
if(BUILD_TESTING)
    pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
    pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
endif()
