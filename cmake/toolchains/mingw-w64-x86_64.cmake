# Cross-builds 64-bit Windows trobek.exe and trobek-scan.exe with Debian's
# mingw-w64 (g++-mingw-w64-x86-64), run in tests under Wine (wine64). The
# posix thread model: GoogleTest and trobek-scan's walk need std::thread
# and std::mutex, which Debian's default win32 model lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The .exe stands alone: the C++ runtime, libgcc and winpthread go inside
# it, so it needs no DLL that Windows does not ship itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TROBEK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TROBEK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TROBEK_WINE}")
endif()
