# Builds a fully static x86-64 Linux trobek on Debian's musl (musl-tools,
# musl-dev). A static musl program starts in about half the time of a static
# glibc one: fewer pages to fault in and far less start-up code.
#
# There is no musl build of the C++ library, and none is needed: trobek uses
# only header-only parts of it and links nothing from its runtime. So the C++
# compiler sees the C++ library's headers first and then musl's C headers in
# place of glibc's, and the program is linked by musl-gcc, with musl's libc
# and libgcc and no libstdc++.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TROBEK_MUSL ON)
# trobek-scan runs threads and throws, and no C++ run-time is built for
# musl: the x86-64 tarball takes it from the static glibc build instead
# (the release-static-glibc preset).
set(TROBEK_BUILD_SCAN OFF)

set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)

execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
set(cxx_headers /usr/include/c++/${gcc_version})
set(cxx_config_headers /usr/include/x86_64-linux-gnu/c++/${gcc_version})
set(gcc_headers /usr/lib/gcc/x86_64-linux-gnu/${gcc_version}/include)

# The C++ library's configuration header tests the glibc version with
# __GLIBC_PREREQ, which musl does not define; the header named here defines
# it as false, which is the truth: this is no glibc of any version.
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem ${cxx_headers} -isystem ${cxx_config_headers} -isystem /usr/include/x86_64-linux-musl -isystem ${gcc_headers} -include ${CMAKE_CURRENT_LIST_DIR}/musl-glibc-version.h")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CXX_LINK_EXECUTABLE
    "musl-gcc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
