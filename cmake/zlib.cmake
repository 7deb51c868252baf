# zlib, which inflates the deflated members of archives for trobek-scan
# (the page has the browser's own inflater, and trobek reads no archive).
# A default build links the distribution's shared libz, as a Debian package
# must (a copy linked in is lintian's embedded-library error), and the
# package depends on it. A build linked statically takes libz.a instead:
# a plain search would find libz.so, which a -static link refuses, and on
# mingw-w64 libz.dll.a, which makes the .exe need zlib1.dll. That is the
# static glibc build (zlib1g-dev's), each cross architecture (its own
# zlib1g-dev unpacked into the build folder, as nettle is: the emulator's
# root has no libz to load) and Windows (libz-mingw-w64-dev's).
include_guard(GLOBAL)

add_library(trobek_zlib INTERFACE)
set(trobek_zlib_static OFF)
if(TROBEK_CROSS_TRIPLE)
    include(debian_packages)
    trobek_use_cross_packages(zlib1g-dev)
    set(trobek_zlib_static ON)
elseif(TROBEK_STATIC OR TROBEK_PLATFORM STREQUAL "windows")
    set(trobek_zlib_static ON)
endif()
set(ZLIB_USE_STATIC_LIBS ${trobek_zlib_static})
find_package(ZLIB)
if(NOT ZLIB_FOUND)
    if(TROBEK_PLATFORM STREQUAL "windows")
        message(FATAL_ERROR "trobek-scan.exe inflates archives with zlib: install libz-mingw-w64-dev")
    endif()
    message(FATAL_ERROR "trobek-scan inflates archives with zlib: install zlib1g-dev")
endif()
# CMake before 3.24 does not know ZLIB_USE_STATIC_LIBS and finds the shared
# library all the same.
if(trobek_zlib_static AND ZLIB_LIBRARIES MATCHES "(\\.so|\\.dll\\.a)$")
    message(FATAL_ERROR "A static build needs zlib's libz.a, and CMake 3.24 or later to find it "
        "(found ${ZLIB_LIBRARIES})")
endif()
target_include_directories(trobek_zlib SYSTEM INTERFACE ${ZLIB_INCLUDE_DIRS})
target_link_libraries(trobek_zlib INTERFACE ${ZLIB_LIBRARIES})
