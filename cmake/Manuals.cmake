# dotmosaic_install_manual(PAGE): installs a manual page kept in man(7) macros
# under share/man/manN, N taken from the page's name (doc/dotmosaic.1 -> man1).
# The page's @VERSION@ becomes the project's version and @DATE@ the release
# date (cmake/ReleaseDate.cmake); the page is compressed as Debian installs
# manual pages (gzip -9n: no name or time stamp inside, so the same page always
# gives the same bytes).
function(dotmosaic_install_manual source)
    get_filename_component(name "${source}" NAME)
    string(REGEX MATCH "[1-9]$" section "${name}")
    if(NOT section)
        message(FATAL_ERROR "${source}: a manual page's name ends in its section number")
    endif()
    set(page "${CMAKE_BINARY_DIR}/man/${name}")
    set(VERSION "${PROJECT_VERSION}")
    set(DATE "${DOTMOSAIC_RELEASE_DATE}")
    configure_file("${source}" "${page}" @ONLY)
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND gzip -9nkf "${page}"
        DEPENDS "${page}"
        COMMENT "Compressing the manual page ${name}"
        VERBATIM)
    add_custom_target(manual_${name} ALL DEPENDS "${page}.gz")
    install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()
