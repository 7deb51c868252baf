# The compiler and linker flags Debian builds its packages with, every
# hardening feature on (among them bind-now, which the defaults leave out),
# as dpkg-buildflags gives them on the machine that builds. The release's
# .deb and the ci build take them, so that the package test sees the
# package Debian's tools would make.
option(TROBEK_DEBIAN_BUILDFLAGS "Build with dpkg-buildflags, hardening=+all" OFF)
if(NOT TROBEK_DEBIAN_BUILDFLAGS)
    return()
endif()

find_program(TROBEK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run from the source root, so that its path is mapped to "." in what
    # the compiler records (-ffile-prefix-map).
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            "${TROBEK_DPKG_BUILDFLAGS}" --get ${kind}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE trobek_${kind}
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${trobek_CPPFLAGS} ${trobek_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${trobek_LDFLAGS}")
message(STATUS "Debian's build flags: ${trobek_CPPFLAGS} ${trobek_CXXFLAGS} / ${trobek_LDFLAGS}")
