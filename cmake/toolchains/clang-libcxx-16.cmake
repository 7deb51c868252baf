# clang 16 and libc++ 16, a newer C++ library than the oldest one trobek
# supports (clang-libcxx-14.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/clang-libcxx.cmake")
trobek_use_libcxx(16)
