# clang 14 and libc++ 14, the oldest C++ library trobek supports: what macOS
# and FreeBSD build with, and what lacks most of C++20's std::ranges
# algorithms.
include("${CMAKE_CURRENT_LIST_DIR}/clang-libcxx.cmake")
trobek_use_libcxx(14)
