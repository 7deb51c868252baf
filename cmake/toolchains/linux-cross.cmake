# Builds a Linux trobek for another processor with Debian's cross compiler
# g++-TRIPLE, TROBEK_CROSS_TRIPLE naming it (aarch64-linux-gnu,
# s390x-linux-gnu...); the linux-<arch> presets set it, and set
# CMAKE_CROSSCOMPILING_EMULATOR to the qemu-user that runs the build's
# programs here, with the cross compiler's C library (/usr/TRIPLE) as their
# root, since this machine has no binfmt_misc to start them by itself.
if(NOT TROBEK_CROSS_TRIPLE)
    message(FATAL_ERROR "Set TROBEK_CROSS_TRIPLE to a cross compiler's triple, such as aarch64-linux-gnu")
endif()
# Test projects read this file again, and need the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TROBEK_CROSS_TRIPLE)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TROBEK_CROSS_TRIPLE}")

set(CMAKE_C_COMPILER ${TROBEK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TROBEK_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TROBEK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
