# Builds trobek with clang 14 and libc++ 14, the oldest C++ library it
# supports: what macOS and FreeBSD build with, and what lacks most of C++20's
# std::ranges algorithms.
#
# Debian's libc++ 14 and libc++ 16 packages conflict, so libc++ 14 is not
# installed: its four packages are downloaded with apt (from the lists of the
# last `apt-get update`) and unpacked into the build folder, once. Point
# TROBEK_LIBCXX_14_ROOT at a folder holding usr/lib/llvm-14 to use another
# copy, or at / when libc++-14-dev is installed.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)

# The compiler checks' projects are read with this file too: they take the
# folder from the build's cache.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TROBEK_LIBCXX_14_ROOT)
set(own_root "${CMAKE_BINARY_DIR}/libcxx-14")
if(NOT TROBEK_LIBCXX_14_ROOT)
    set(TROBEK_LIBCXX_14_ROOT "${own_root}" CACHE PATH
        "A folder holding libc++ 14 and libc++abi 14 under usr/lib/llvm-14")
endif()
set(libcxx_include "${TROBEK_LIBCXX_14_ROOT}/usr/lib/llvm-14/include/c++/v1")
set(libcxx_lib "${TROBEK_LIBCXX_14_ROOT}/usr/lib/llvm-14/lib")

if(NOT EXISTS "${libcxx_include}/__config" OR NOT EXISTS "${libcxx_lib}/libc++.a")
    # A folder given by the user is only read, never filled.
    if(NOT TROBEK_LIBCXX_14_ROOT STREQUAL own_root)
        message(FATAL_ERROR "${TROBEK_LIBCXX_14_ROOT} holds no libc++ 14 under usr/lib/llvm-14")
    endif()
    set(packages libc++-14-dev libc++1-14 libc++abi-14-dev libc++abi1-14)
    # Unpacked beside the final folder and renamed into place, so that an
    # interrupted run leaves no half a library behind.
    set(staging "${TROBEK_LIBCXX_14_ROOT}.partial")
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}/debs")
    list(JOIN packages " " shown)
    message(STATUS "Downloading ${shown} into ${staging}/debs")
    # As root apt drops to its sandbox user, which cannot write to a folder
    # it does not own; the download is checked against the signed lists
    # either way.
    execute_process(
        COMMAND apt-get download -qq -o APT::Sandbox::User=root ${packages}
        WORKING_DIRECTORY "${staging}/debs"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR
            "Could not download libc++ 14 (${shown}): apt-get needs its package lists "
            "(run `apt-get update`), or set TROBEK_LIBCXX_14_ROOT to a folder that holds "
            "usr/lib/llvm-14 from those packages")
    endif()
    file(GLOB debs "${staging}/debs/*.deb")
    foreach(deb IN LISTS debs)
        execute_process(COMMAND dpkg-deb -x "${deb}" "${staging}/files" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    file(REMOVE_RECURSE "${TROBEK_LIBCXX_14_ROOT}")
    file(RENAME "${staging}/files" "${TROBEK_LIBCXX_14_ROOT}")
    file(REMOVE_RECURSE "${staging}")
endif()

# libc++ 14's headers in place of the C++ library's (a compile does not
# read -stdlib=), never the installed libc++ 16's, which clang would
# otherwise find in /usr/include/c++/v1.
set(CMAKE_CXX_FLAGS_INIT "-stdlib++-isystem ${libcxx_include}")
# libc++ 14's library ahead of libc++ 16's, and linked into every program,
# the unit tests' included: libc++ 16's shared library has the same name
# (libc++.so.1), and the loader would run the tests on it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++ -L${libcxx_lib} -static-libstdc++")
