# `make package`: a Debian package of whatever the install() rules install,
# built by CPack's DEB generator into the build folder as
# dotmosaic_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dotmosaic)
set(CPACK_PACKAGE_VENDOR "Vantrell")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn pictures into HTML pages drawn with coloured dots")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(DOTMOSAIC_MAINTAINER "Vantrell <vantrell@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
find_program(DOTMOSAIC_DPKG dpkg)
if(DOTMOSAIC_DPKG)
    execute_process(COMMAND "${DOTMOSAIC_DPKG}" --print-architecture
        OUTPUT_VARIABLE DOTMOSAIC_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
    set(DOTMOSAIC_DEB_ARCH amd64)
endif()

set(CPACK_DEBIAN_PACKAGE_NAME dotmosaic)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DOTMOSAIC_DEB_ARCH}")
set(CPACK_DEBIAN_FILE_NAME "dotmosaic_${PROJECT_VERSION}_${DOTMOSAIC_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DOTMOSAIC_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DOTMOSAIC_HOMEPAGE}")
# The long text below the summary line; CPack indents it as Debian wants and
# turns the empty line into a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Dotmosaic draws a picture as a web page: every pixel becomes one dot in a
tiny font, coloured with the pixel's colour, and every pixel row ends with a
line break.

The window (dotmosaic) shows a BMP picture, writes its page next to it and
shows the page in a preview pane. The batch converter (dotmosaic-convert)
turns BMP, PNG, JPEG and WebP pictures into pages from a shell, at their own
size or at a chosen one.")
# Depends come from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion box is in Korean; the homepage commands go through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-nanum | fonts-noto-cjk, xdg-utils")

include(CPack)
