# The checksums' library: Windows' own CNG (bcrypt.dll, a part of the
# system), nettle elsewhere. Nettle is the shared library of the
# distribution's package in a default build, and its libnettle.a in a
# static one, which links without a warning (libcrypto's static library
# warns of its dlopen and getaddrinfo).
add_library(trobek_digest INTERFACE)
if(TROBEK_PLATFORM STREQUAL "windows")
    target_link_libraries(trobek_digest INTERFACE bcrypt)
    return()
endif()
# A cross build takes the architecture's own nettle from Debian, unpacked
# into the build folder, and links it in: the emulator's root has no copy
# of it to load.
if(TROBEK_CROSS_TRIPLE)
    include(debian_packages)
    execute_process(COMMAND dpkg-architecture -t "${TROBEK_CROSS_TRIPLE}" -qDEB_HOST_ARCH
        OUTPUT_VARIABLE trobek_debian_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
    trobek_unpack_debian_packages(${trobek_debian_arch} trobek_nettle_root nettle-dev libnettle8)
    list(APPEND CMAKE_FIND_ROOT_PATH "${trobek_nettle_root}")
    set(trobek_nettle_names libnettle.a)
elseif(TROBEK_STATIC)
    set(trobek_nettle_names libnettle.a)
else()
    set(trobek_nettle_names nettle)
endif()
find_path(TROBEK_NETTLE_INCLUDE_DIR nettle/sha2.h)
find_library(TROBEK_NETTLE_LIBRARY NAMES ${trobek_nettle_names})
if(NOT TROBEK_NETTLE_INCLUDE_DIR OR NOT TROBEK_NETTLE_LIBRARY)
    message(FATAL_ERROR "trobek-scan's checksums need nettle: install nettle-dev")
endif()
target_include_directories(trobek_digest SYSTEM INTERFACE "${TROBEK_NETTLE_INCLUDE_DIR}")
target_link_libraries(trobek_digest INTERFACE "${TROBEK_NETTLE_LIBRARY}")
