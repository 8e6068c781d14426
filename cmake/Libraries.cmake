# The picture libraries, each found once, as imported targets visible to every
# folder: PkgConfig::SPNG, PkgConfig::LIBJPEG, PkgConfig::LIBWEBP, Little CMS
# (PkgConfig::LCMS2) for the colour profiles and zlib for a PNG's profile;
# with the tests, also the second PNG decoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET GLOBAL spng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET GLOBAL lcms2)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
if(BUILD_TESTING)
    pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
endif()
