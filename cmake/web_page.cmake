# The web page: trobek.js and trobek.wasm beside the page's own files from
# web/, in one folder that any static file server can serve as it is.
set(TROBEK_WEB_DIR "${PROJECT_BINARY_DIR}/page" CACHE PATH "Where the web page is written")

# No file system and no line-based printing of emscripten's: the program
# reads the chosen File and writes its streams through src/platform/web.
# A fresh instance runs each file, so a run starts from a clean state; the
# worker compiles the WebAssembly once. A run needs a few KiB of stack, and
# a table row a path and its CSV line of heap; an archive's members need
# more (a zip's directory, a zip within an archive inflated whole, up to
# 64 MiB), so memory grows, up to a bound past that.
# The page's table runs the records library's judging and CSV writer and
# the archive engine, as trobek-scan does, in the same module, beside
# trobek's own run for each row's text; the walk is the page's. Nothing of
# src/scan is in it. The browser inflates (src/platform/web/inflater.cpp):
# the worker suspends the program while it does, by JavaScript Promise
# Integration, which needs the import's and the export's own names, so they
# are not shortened (exports.js keeps them).
target_sources(trobek PRIVATE src/web/scan_entry.cpp src/platform/web/inflater.cpp)
target_link_libraries(trobek PRIVATE trobek_records trobek_archive)
target_link_options(trobek PRIVATE
    "--js-library=${PROJECT_SOURCE_DIR}/src/platform/web/system.js"
    -sENVIRONMENT=worker
    -sMODULARIZE=1
    -sEXPORT_NAME=createTrobek
    -sINVOKE_RUN=0
    -sEXIT_RUNTIME=0
    -sFILESYSTEM=0
    -sEXPORTED_FUNCTIONS=_main,_trobek_scan_input,_trobek_scan_output,_trobek_scan_output_length,_trobek_scan_header,_trobek_scan_record,_trobek_scan_archive,_trobek_scan_expand,_trobek_scan_marks
    -sEXPORTED_RUNTIME_METHODS=callMain,stackSave,stackRestore
    -lexports.js
    -sINITIAL_MEMORY=1MB
    -sTOTAL_STACK=64KB
    -sALLOW_MEMORY_GROWTH=1
    -sMAXIMUM_MEMORY=256MB
    -sDYNAMIC_EXECUTION=0
    -sTEXTDECODER=2
    -sMALLOC=emmalloc
    -Oz)
set_target_properties(trobek PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${TROBEK_WEB_DIR}"
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/web/system.js")

set(trobek_page_files index.html page.css page.js worker.js inflate.js favicon.svg)
set(trobek_page_outputs "")
foreach(file IN LISTS trobek_page_files)
    add_custom_command(OUTPUT "${TROBEK_WEB_DIR}/${file}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/web/${file}" "${TROBEK_WEB_DIR}/${file}"
        DEPENDS "${PROJECT_SOURCE_DIR}/web/${file}"
        VERBATIM)
    list(APPEND trobek_page_outputs "${TROBEK_WEB_DIR}/${file}")
endforeach()

# The same page as one file that opens from disk too: everything inlined,
# its policy in a <meta> element with hashes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
list(TRANSFORM trobek_page_files PREPEND "${PROJECT_SOURCE_DIR}/web/" OUTPUT_VARIABLE trobek_page_sources)
add_custom_command(OUTPUT "${TROBEK_WEB_DIR}/trobek.html"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/single_page.py"
        --web "${PROJECT_SOURCE_DIR}/web" --program "$<TARGET_FILE_DIR:trobek>"
        --output "${TROBEK_WEB_DIR}/trobek.html"
    DEPENDS trobek ${trobek_page_sources} "${PROJECT_SOURCE_DIR}/tools/single_page.py"
    VERBATIM)
list(APPEND trobek_page_outputs "${TROBEK_WEB_DIR}/trobek.html")
add_custom_target(web_page ALL DEPENDS ${trobek_page_outputs})
