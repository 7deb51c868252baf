# Builds trobek.com, a flat DOS program for a 386 or later, with Debian's
# i686 cross compiler (g++-i686-linux-gnu): -m16 emits 32-bit instructions
# that run in real mode, and the compiler brings the 32-bit configuration of
# the C++ library's headers, of which only the parts that need no runtime
# are used. Nothing from a C library or the
# C++ runtime is linked: src/platform/dos holds the start-up code, the DOS
# calls and the memory functions the compiler may call.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(TROBEK_PLATFORM dos)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# A test program could not link without a start-up of its own.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -fno-tree-loop-distribute-patterns: the memory functions' own loops must
# not become calls to themselves (an endless recursion that hangs DOS).
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -fno-pie -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-tree-loop-distribute-patterns -fno-delete-null-pointer-checks")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--build-id=none")
