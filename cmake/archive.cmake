# The container readers: a zip's end records and directory, a tar's headers
# over a forward-only stream, a gzip's header and members, and the order of
# an archive's members. They read every field a byte at a time and need
# nothing of src/platform: the caller hands them a reader at offsets (the
# records library's) or a stream. Built only for what links them, so that a
# build without unit tests (the static musl one) has no use for them.
add_library(trobek_archive STATIC EXCLUDE_FROM_ALL
    "${PROJECT_SOURCE_DIR}/src/archive/archive.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/detect.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/expand.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/gzip.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/order.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/tar.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/zip.cpp")
target_include_directories(trobek_archive PUBLIC "${PROJECT_SOURCE_DIR}/src")
# Members are judged by the records library; zlib inflates them, but for
# the page, whose inflater is the browser's (src/platform/web).
target_link_libraries(trobek_archive PUBLIC trobek_records)
if(NOT TROBEK_PLATFORM STREQUAL "web")
    target_sources(trobek_archive PRIVATE "${PROJECT_SOURCE_DIR}/src/archive/zlib_inflater.cpp")
    find_package(ZLIB REQUIRED)
    target_link_libraries(trobek_archive PUBLIC ZLIB::ZLIB)
endif()
trobek_set_warnings(trobek_archive)
trobek_library_options(trobek_archive)
