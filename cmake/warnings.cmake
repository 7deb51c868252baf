# Wide warnings everywhere; warnings stop the build only where developers ask
# for it (the dev and ci presets), so that a user's newer compiler with new
# warnings still builds a release.
option(TROBEK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(trobek_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TROBEK_WARNINGS_AS_ERRORS}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
            $<$<BOOL:${TROBEK_WARNINGS_AS_ERRORS}>:-Werror>)
    endif()
endfunction()
