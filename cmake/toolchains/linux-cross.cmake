# Builds a Linux trobek for another processor with Debian's cross compiler
# g++-TRIPLE, TROBEK_CROSS_TRIPLE naming it (aarch64-linux-gnu,
# s390x-linux-gnu...); the linux-<arch> presets set it. The build's
# programs run here under the processor's qemu-user, with the cross
# compiler's C library (/usr/TRIPLE) as their root, since this machine has
# no binfmt_misc to start them by itself; TROBEK_CROSS_EMULATOR_OPTIONS adds
# what one processor needs more (ARMv6's -cpu arm1176).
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

# qemu-user calls little-endian POWER ppc64le; every other processor here
# goes by the triple's own name.
string(REPLACE "powerpc64le" "ppc64le" qemu "qemu-${CMAKE_SYSTEM_PROCESSOR}")
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${qemu} ${TROBEK_CROSS_EMULATOR_OPTIONS} -L /usr/${TROBEK_CROSS_TRIPLE}
    CACHE STRING "The qemu-user command that runs the build's programs here")
