# Hardening: position-independent executables, a strong stack protector,
# fortified C library calls in optimised builds, and a read-only, eagerly
# bound relocation table (-z relro -z now). The flags are those of
# dpkg-buildflags with every hardening feature on, so that the plain build gets
# what the Debian package gets; where dpkg-buildflags is missing, the same
# flags as literals. The Debian package build passes its own flags from
# dpkg-buildflags and turns DOTMOSAIC_HARDENING off. Sanitizer builds go
# without: the fortified calls would hide overflows from AddressSanitizer.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

if(NOT DOTMOSAIC_HARDENING OR DOTMOSAIC_SANITIZE)
    return()
endif()

# The flags dpkg-buildflags gives for `name`, keeping only `pattern`'s: the
# optimisation and debug flags are the build type's business.
function(dotmosaic_buildflags name pattern out)
    set(flags "${ARGN}")
    find_program(DOTMOSAIC_DPKG_BUILDFLAGS dpkg-buildflags)
    if(DOTMOSAIC_DPKG_BUILDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                "${DOTMOSAIC_DPKG_BUILDFLAGS}" --get ${name}
            OUTPUT_VARIABLE reported OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(status EQUAL 0)
            separate_arguments(reported UNIX_COMMAND "${reported}")
            set(flags "")
            foreach(flag IN LISTS reported)
                if(flag MATCHES "${pattern}")
                    list(APPEND flags "${flag}")
                endif()
            endforeach()
        endif()
    endif()
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

dotmosaic_buildflags(CPPFLAGS "^-D_FORTIFY_SOURCE=" fortify -D_FORTIFY_SOURCE=2)
dotmosaic_buildflags(CXXFLAGS "^-f(stack-protector|stack-clash|cf-protection)" protect -fstack-protector-strong)
dotmosaic_buildflags(LDFLAGS "^-Wl,-z," link -Wl,-z,relro -Wl,-z,now)

# _FORTIFY_SOURCE works only with the optimiser on: not in Debug builds.
foreach(flag IN LISTS fortify)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
endforeach()
add_compile_options(${protect})
add_link_options(${link})
message(STATUS "Hardening: ${protect} ${fortify} (optimised builds) ${link}")
