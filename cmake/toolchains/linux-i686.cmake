# Builds a 32-bit x86 Linux trobek with Debian's i686 cross compiler
# (g++-i686-linux-gnu), where `long` and `off_t` are 32 bits unless asked:
# the build that proves the 64-bit file lengths. On an x86-64 host it runs
# natively, on the i386 runtime (libc6-i386, lib32stdc++6), which stands
# beside the cross compilers where g++-multilib would remove them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The libraries of Debian's i386 packages, such as nettle's, come from the
# cross compiler's triple as for the other processors.
set(TROBEK_CROSS_TRIPLE i686-linux-gnu)
