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
    trobek_use_cross_packages(nettle-dev libnettle8)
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
