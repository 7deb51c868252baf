# Cross-builds 64-bit Windows trobek.exe and trobek-scan.exe with Debian's
# mingw-w64 (g++-mingw-w64-x86-64), run in tests under Wine (wine64). The
# posix thread model unless a toolchain file that includes this one names
# another: GoogleTest needs std::thread and std::mutex, which Debian's
# default win32 model lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT trobek_mingw_thread_model)
    set(trobek_mingw_thread_model posix)
endif()
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-${trobek_mingw_thread_model})
set(CMAKE_CXX_COMPILER ${triplet}-g++-${trobek_mingw_thread_model})
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The .exe stands alone: the C++ runtime, libgcc and the posix model's
# winpthread go inside it, so it needs no DLL that Windows does not ship
# itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TROBEK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TROBEK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TROBEK_WINE}")
endif()
