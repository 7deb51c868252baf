# Targets that check the sources without building them:
#   format-check  fails when a C++ file differs from what clang-format makes of it
#   format-fix    rewrites them in place
#   cppcheck      static analysis of the program's sources, any finding an error
file(GLOB_RECURSE trobek_cxx_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.hpp"
    "${PROJECT_SOURCE_DIR}/tests/*.cpp" "${PROJECT_SOURCE_DIR}/tests/*.hpp"
    "${PROJECT_SOURCE_DIR}/bench/*.cpp" "${PROJECT_SOURCE_DIR}/bench/*.c")

find_program(TROBEK_CLANG_FORMAT NAMES clang-format clang-format-14)
if(TROBEK_CLANG_FORMAT)
    add_custom_target(format-check
        COMMAND "${TROBEK_CLANG_FORMAT}" --dry-run --Werror ${trobek_cxx_sources}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Checking the format of the C++ sources"
        VERBATIM)
    add_custom_target(format-fix
        COMMAND "${TROBEK_CLANG_FORMAT}" -i ${trobek_cxx_sources}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Formatting the C++ sources"
        VERBATIM)
endif()

find_program(TROBEK_CPPCHECK NAMES cppcheck)
if(TROBEK_CPPCHECK)
    add_custom_target(cppcheck
        COMMAND "${TROBEK_CPPCHECK}"
            --std=c++20 --language=c++
            --enable=warning,style,performance,portability
            --inline-suppr --error-exitcode=1 --quiet
            --suppress=missingIncludeSystem
            -I "${PROJECT_SOURCE_DIR}/src"
            "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests/fuzz"
        COMMENT "Running cppcheck over the sources"
        VERBATIM)
endif()
