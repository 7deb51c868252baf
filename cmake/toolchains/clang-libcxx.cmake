# Builds trobek with one clang and the libc++ of the same version, taken
# from Debian's packages without installing them: what
# clang-libcxx-14.cmake and clang-libcxx-16.cmake call.
#
# Debian's libc++ packages of different versions conflict, and a new
# machine comes with libc++ 14's run-time packages (no headers), so no
# version can be installed without removing another. The four packages are
# downloaded with apt (from the lists of the last `apt-get update`) and
# unpacked into the build folder, once. Point TROBEK_LIBCXX_<version>_ROOT
# at a folder holding usr/lib/llvm-<version> to use another copy, or at /
# when libc++-<version>-dev is installed.
function(trobek_use_libcxx v)
    set(CMAKE_C_COMPILER clang-${v} PARENT_SCOPE)
    set(CMAKE_CXX_COMPILER clang++-${v} PARENT_SCOPE)

    # The compiler checks' projects are read with this file too: they take the
    # folder from the build's cache.
    set(root_variable TROBEK_LIBCXX_${v}_ROOT)
    set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${root_variable} PARENT_SCOPE)
    set(own_root "${CMAKE_BINARY_DIR}/libcxx-${v}")
    if(NOT ${root_variable})
        set(${root_variable} "${own_root}" CACHE PATH
            "A folder holding libc++ ${v} and libc++abi ${v} under usr/lib/llvm-${v}")
    endif()
    set(root "${${root_variable}}")
    set(libcxx_include "${root}/usr/lib/llvm-${v}/include/c++/v1")
    set(libcxx_lib "${root}/usr/lib/llvm-${v}/lib")

    if(NOT EXISTS "${libcxx_include}/__config" OR NOT EXISTS "${libcxx_lib}/libc++.a")
        # A folder given by the user is only read, never filled.
        if(NOT root STREQUAL own_root)
            message(FATAL_ERROR "${root} holds no libc++ ${v} under usr/lib/llvm-${v}")
        endif()
        set(packages libc++-${v}-dev libc++1-${v} libc++abi-${v}-dev libc++abi1-${v})
        # Unpacked beside the final folder and renamed into place, so that an
        # interrupted run leaves no half a library behind.
        set(staging "${root}.partial")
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
                "Could not download libc++ ${v} (${shown}): apt-get needs its package lists "
                "(run `apt-get update`), or set ${root_variable} to a folder that holds "
                "usr/lib/llvm-${v} from those packages")
        endif()
        include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../debian_packages.cmake")
        trobek_unpack_debs("${staging}" "${root}")
    endif()

    # These headers in place of the C++ library's (a compile does not read
    # -stdlib=), never those of a libc++ installed on the machine, which clang
    # would otherwise find in /usr/include/c++/v1.
    set(CMAKE_CXX_FLAGS_INIT "-stdlib++-isystem ${libcxx_include}" PARENT_SCOPE)
    # This library ahead of the machine's, and linked into every program, the
    # unit tests' included: every libc++ version's shared library has the same
    # name (libc++.so.1), and the loader would run the tests on whichever the
    # machine has, which may lack symbols this version's headers call.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++ -L${libcxx_lib} -static-libstdc++"
        PARENT_SCOPE)
endfunction()
