# How the program is compiled and linked so that a run costs no more than
# starting a process.
#
# It throws nothing, allocates nothing and has no virtual functions, so it
# needs nothing of the C++ runtime: built without exceptions and with the
# C++ library and libgcc linked in should the compiler call on them, it
# depends on the C library alone, and a run does not pay for loading and relocating the C++ library,
# which would double its cost. Under clang's -stdlib=libc++,
# -static-libstdc++ links libc++ instead, and Debian's libc++.a holds
# libc++abi too; the unwinder is libgcc's either way. TROBEK_STATIC links
# the C library in too, for one binary that runs on any x86-64 Linux. The
# Windows build is always static (see its toolchain file).
option(TROBEK_STATIC "Link trobek fully statically (Linux)" OFF)

# trobek-scan passes EXCEPTIONS: it allocates as it walks, and running out
# of memory must end it with a message, not abort it.
function(trobek_program_options target)
    if(MSVC OR TROBEK_PLATFORM STREQUAL "dos")
        return()
    endif()
    if(NOT "EXCEPTIONS" IN_LIST ARGN)
        target_compile_options(${target} PRIVATE -fno-exceptions)
    endif()
    get_target_property(type ${target} TYPE)
    # A web page's program is linked by emscripten alone (cmake/web_page.cmake).
    if(type STREQUAL "EXECUTABLE" AND NOT TROBEK_PLATFORM STREQUAL "web")
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
        if(NOT APPLE)
            target_link_options(${target} PRIVATE LINKER:--as-needed)
        endif()
        if(TROBEK_STATIC AND NOT WIN32)
            target_link_options(${target} PRIVATE -static)
        endif()
    endif()
endfunction()

# A library that trobek-scan and the page both take: trobek-scan ends a run
# that runs out of memory with its own message, which a bad_alloc reaches
# through it; the page has no such message, and its memory is fixed.
function(trobek_library_options target)
    if(TROBEK_PLATFORM STREQUAL "web")
        trobek_program_options(${target})
    else()
        trobek_program_options(${target} EXCEPTIONS)
    endif()
endfunction()
