# The Windows x86-64 cross build with mingw-w64's win32 thread model, the
# default one that a packager's cross toolchain often is: no std::thread or
# std::mutex, which trobek-scan takes from Windows itself instead, and no
# winpthread linked in.
set(trobek_mingw_thread_model win32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
