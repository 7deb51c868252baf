# Which folder of src/platform the program is built with: the DOS and web
# toolchain files name theirs; otherwise Windows or POSIX, by the target
# system.
if(NOT TROBEK_PLATFORM)
    if(WIN32)
        set(TROBEK_PLATFORM windows)
    else()
        set(TROBEK_PLATFORM posix)
    endif()
endif()

set(trobek_platform_dir "${PROJECT_SOURCE_DIR}/src/platform/${TROBEK_PLATFORM}")

# What a name's bytes are to the terminal that shows them: letters of a code
# page on DOS, UTF-8 everywhere else.
if(TROBEK_PLATFORM STREQUAL "dos")
    set(trobek_encoding_source "${PROJECT_SOURCE_DIR}/src/text/encoding_code_page.cpp")
else()
    set(trobek_encoding_source "${PROJECT_SOURCE_DIR}/src/text/encoding_utf8.cpp")
endif()
set(trobek_platform_sources
    "${trobek_platform_dir}/file.cpp"
    "${trobek_platform_dir}/streams.cpp")
# Windows keeps the arguments in UTF-16; elsewhere they are bytes already.
if(TROBEK_PLATFORM STREQUAL "windows")
    list(APPEND trobek_platform_sources "${trobek_platform_dir}/arguments.cpp")
else()
    list(APPEND trobek_platform_sources "${PROJECT_SOURCE_DIR}/src/platform/byte_arguments.cpp")
endif()

# Where the process starts: a C library's main on hosted systems, code of
# our own on DOS.
set(trobek_entry_sources "${PROJECT_SOURCE_DIR}/src/trobek/main.cpp")
if(TROBEK_PLATFORM STREQUAL "dos")
    # The deepest stack trobek.com reaches, measured under DOSBox by the
    # end-to-end suite, and room for what DOS and the interrupts that come
    # during a run put on it. The program refuses a block that cannot hold
    # its code, its data and this much above them.
    set(TROBEK_DOS_STACK_BYTES 9232)
    # The start-up and the memory functions serve the DOS test runner too;
    # the checks before them are trobek's alone.
    add_library(trobek_dos_start OBJECT
        "${trobek_platform_dir}/start.cpp"
        "${trobek_platform_dir}/memory.cpp")
    target_include_directories(trobek_dos_start PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_options(trobek_dos_start INTERFACE "-T${trobek_platform_dir}/com.ld"
        "LINKER:--defsym=dos_stack_bytes=${TROBEK_DOS_STACK_BYTES}")
    list(APPEND trobek_entry_sources "${trobek_platform_dir}/entry.cpp")
endif()
if(TROBEK_PLATFORM STREQUAL "windows")
    # The manifest that makes long paths possible, and each program's version
    # resource, all carrying the project's version.
    enable_language(RC)
    file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" trobek_copyright REGEX "^Copyright " LIMIT_COUNT 1)
    set(trobek_manifest "${PROJECT_BINARY_DIR}/windows/trobek.manifest")
    configure_file("${trobek_platform_dir}/trobek.manifest" "${trobek_manifest}" @ONLY)

    # Writes the resources of PROGRAM.exe (its version, and the manifest if
    # one follows) and sets OUT to the file to build it with.
    function(trobek_windows_resources program description out)
        set(trobek_rc_program "${program}")
        set(trobek_rc_description "${description}")
        set(trobek_rc_manifest "${ARGN}")
        set(rc "${PROJECT_BINARY_DIR}/windows/${program}.rc")
        configure_file("${trobek_platform_dir}/trobek.rc" "${rc}" @ONLY)
        # The resource compiler reads the manifest, which the build does not see.
        if(trobek_rc_manifest)
            set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${trobek_rc_manifest}")
        endif()
        set(${out} "${rc}" PARENT_SCOPE)
    endfunction()
    trobek_windows_resources(trobek "${PROJECT_DESCRIPTION}" trobek_rc "${trobek_manifest}")
    list(APPEND trobek_entry_sources "${trobek_rc}")
endif()
