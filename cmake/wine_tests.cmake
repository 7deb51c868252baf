# Tests of a Windows build under Wine share one prefix of their own in the
# build tree and one persistent server, started before them and stopped after.
function(trobek_run_tests_under_wine)
    get_filename_component(wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
    find_program(TROBEK_WINESERVER NAMES wineserver64 wineserver HINTS "${wine_dir}" /usr/lib/wine
                 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(script "${PROJECT_SOURCE_DIR}/tests/wine_server.sh")
    set(environment "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix;WINEDEBUG=-all")

    add_test(NAME wine_start COMMAND sh "${script}" "${CMAKE_CROSSCOMPILING_EMULATOR}" "${TROBEK_WINESERVER}" start)
    add_test(NAME wine_stop COMMAND sh "${script}" "${CMAKE_CROSSCOMPILING_EMULATOR}" "${TROBEK_WINESERVER}" stop)
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${environment}")
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${environment}")
    # Added to what the tests require already, such as their fixtures.
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED wine)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
