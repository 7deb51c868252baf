# Finds a program that a test needs. Where TROBEK_REQUIRE_TEST_TOOLS is on
# (the ci preset, whose tests must all run) a missing one stops the
# configuration and names the Debian package that brings it; elsewhere the
# test is left out, with a message that says so.
option(TROBEK_REQUIRE_TEST_TOOLS "Fail to configure when a test's tool is missing" OFF)

function(trobek_find_test_tool variable program package test)
    find_program(${variable} ${program} NO_CMAKE_FIND_ROOT_PATH)
    trobek_test_tool_found(${variable} ${program} ${package} ${test})
endfunction()

# The same for a file that is not a program (a script to source), in
# FOLDER.
function(trobek_find_test_file variable name folder package test)
    find_file(${variable} ${name} PATHS "${folder}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    trobek_test_tool_found(${variable} ${name} ${package} ${test})
endfunction()

function(trobek_test_tool_found variable name package test)
    if(${variable})
        return()
    endif()
    if(TROBEK_REQUIRE_TEST_TOOLS)
        message(FATAL_ERROR
            "The test ${test} needs ${name}: install the Debian package ${package}")
    endif()
    message(STATUS "Skipping the test ${test}: ${name} not found (Debian package ${package})")
endfunction()
