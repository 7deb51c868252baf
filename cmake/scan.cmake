# trobek-scan: the collection program, over the same identifier and text
# code as trobek, with a walk of its own. trobek links none of it.
if(TROBEK_PLATFORM STREQUAL "windows")
    set(trobek_tree_source "${PROJECT_SOURCE_DIR}/src/platform/windows/tree.cpp"
        "${PROJECT_SOURCE_DIR}/src/platform/windows/wtf8.cpp"
        "${PROJECT_SOURCE_DIR}/src/platform/windows/terminal.cpp")
else()
    set(trobek_tree_source "${PROJECT_SOURCE_DIR}/src/platform/posix/tree_linux.cpp"
        "${PROJECT_SOURCE_DIR}/src/platform/posix/terminal.cpp")
endif()
list(APPEND trobek_tree_source "${PROJECT_SOURCE_DIR}/src/platform/${TROBEK_PLATFORM}/digest.cpp")
include(nettle)

find_package(Threads REQUIRED)

# Everything but the entry point, so that tests and the fuzzer take the
# writers and the walk on their own.
add_library(trobek_scan_core STATIC
    src/scan/glob.cpp
    src/scan/options.cpp
    src/scan/progress.cpp
    src/scan/task_pool.cpp
    src/scan/walk.cpp
    "${trobek_tree_source}"
    "${PROJECT_SOURCE_DIR}/src/platform/${TROBEK_PLATFORM}/threads.cpp")
target_link_libraries(trobek_scan_core PUBLIC trobek_records trobek_archive_zlib trobek_output
    Threads::Threads trobek_digest)
target_compile_definitions(trobek_scan_core PRIVATE TROBEK_VERSION="${PROJECT_VERSION}")
# ThreadSanitizer keeps one record of descriptors for the whole process: with
# a table of each worker's own, two workers' descriptor 5 look like one, and
# their close, fstat, pread and openat like races. Its build shares the one
# table instead of hiding those calls' reports, so that every report it
# gives is one to act on; the other builds check the tables of their own.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=([^ ]*,)?thread")
    set(trobek_thread_sanitized ON)
else()
    set(trobek_thread_sanitized OFF)
endif()
option(TROBEK_SHARED_DESCRIPTOR_TABLE "Workers share the process's descriptor table (Linux)"
    ${trobek_thread_sanitized})
if(TROBEK_SHARED_DESCRIPTOR_TABLE)
    target_compile_definitions(trobek_scan_core PRIVATE TROBEK_SHARED_DESCRIPTOR_TABLE)
endif()
trobek_set_warnings(trobek_scan_core)
trobek_program_options(trobek_scan_core EXCEPTIONS)

add_executable(trobek-scan src/scan/main.cpp)
if(TROBEK_PLATFORM STREQUAL "windows")
    trobek_windows_resources(trobek-scan "Finds the TI-92 backups in a collection of files"
        trobek_scan_rc)
    target_sources(trobek-scan PRIVATE "${trobek_scan_rc}")
endif()
target_link_libraries(trobek-scan PRIVATE trobek_scan_core)
trobek_set_warnings(trobek-scan)
trobek_program_options(trobek-scan EXCEPTIONS)
