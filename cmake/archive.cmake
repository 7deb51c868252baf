# The container readers: a zip's end records and directory, a tar's headers
# over a forward-only stream, a gzip's header and members, and the order of
# an archive's members. They read every field a byte at a time and need
# nothing of src/platform: the caller hands them a reader at offsets (the
# records library's) or a stream. Built only for what links them, so that a
# build without unit tests (the static musl one) has no use for them. They
# build for the page too: nothing here needs zlib.
include_guard(GLOBAL)
add_library(trobek_archive STATIC EXCLUDE_FROM_ALL
    "${PROJECT_SOURCE_DIR}/src/archive/archive.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/detect.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/expand.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/gzip.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/order.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/tar.cpp"
    "${PROJECT_SOURCE_DIR}/src/archive/zip.cpp")
target_include_directories(trobek_archive PUBLIC "${PROJECT_SOURCE_DIR}/src")
# Members are judged by the records library.
target_link_libraries(trobek_archive PUBLIC trobek_records)
trobek_set_warnings(trobek_archive)
trobek_library_options(trobek_archive)

# zlib's inflater is trobek-scan's alone, beside this library: the page
# inflates with the browser's own, and emscripten's zlib is a download.
if(trobek_with_scan)
    include(zlib)
    add_library(trobek_archive_zlib STATIC EXCLUDE_FROM_ALL
        "${PROJECT_SOURCE_DIR}/src/archive/zlib_inflater.cpp")
    target_link_libraries(trobek_archive_zlib PUBLIC trobek_archive trobek_zlib)
    trobek_set_warnings(trobek_archive_zlib)
    trobek_program_options(trobek_archive_zlib EXCEPTIONS)
endif()
