# Where an installed trobek puts its files. On Windows everything lies side
# by side, as a .zip unpacks; elsewhere the usual Unix tree, as Debian lays
# it out: the manual pages and the changelog gzipped (-n: no name or time
# inside, so the same sources give the same bytes). trobek-scan, where the
# build has it, goes beside trobek with its manual page.
include(GNUInstallDirs)
set(trobek_programs trobek)
if(TARGET trobek-scan)
    list(APPEND trobek_programs trobek-scan)
endif()

# Who answers for the package: its maintainer, and the changelog's signer.
set(TROBEK_MAINTAINER "The trobek developers <trobek@users.noreply.invalid>")

if(WIN32)
    install(TARGETS ${trobek_programs} RUNTIME DESTINATION .)
    install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
    return()
endif()

# Folders made by an install take these modes whatever the umask, so that
# the .deb's bytes do not depend on who builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(TROBEK_GZIP gzip REQUIRED)
function(trobek_gzipped source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${TROBEK_GZIP}" -n -9 -c "${source}" > "${output}"
        DEPENDS "${source}"
        COMMENT "Compressing ${source}"
        VERBATIM)
endfunction()

set(trobek_manuals_gz "")
foreach(program IN LISTS trobek_programs)
    set(manual_gz "${PROJECT_BINARY_DIR}/${program}.1.gz")
    trobek_gzipped("${PROJECT_SOURCE_DIR}/man/${program}.1" "${manual_gz}")
    list(APPEND trobek_manuals_gz "${manual_gz}")
endforeach()
add_custom_target(trobek_manual ALL DEPENDS ${trobek_manuals_gz})

# Every install: the programs, their manuals and the documents.
install(TARGETS ${trobek_programs} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
# A stripped install (cpack's, `cmake --install --strip`) drops what Debian's
# packaging drops besides the symbols: the compilers' .comment and .note.
foreach(program IN LISTS trobek_programs)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()" COMPONENT program)
endforeach()
install(FILES ${trobek_manuals_gz} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT program)
install(FILES README.md CHANGELOG.md DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT program)
# The .deb has the license in its copyright file instead.
install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT license)

# The shells' completions, where bash-completion and fish look for a
# package's own. zsh looks in site-functions, but Debian's zsh does not:
# the .deb leaves this component out and puts them in vendor-completions
# instead (below).
set(trobek_completions_bash "")
set(trobek_completions_zsh "")
set(trobek_completions_fish "")
foreach(program IN LISTS trobek_programs)
    list(APPEND trobek_completions_bash "completions/bash/${program}")
    list(APPEND trobek_completions_zsh "completions/zsh/_${program}")
    list(APPEND trobek_completions_fish "completions/fish/${program}.fish")
endforeach()
install(FILES ${trobek_completions_bash}
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions" COMPONENT program)
install(FILES ${trobek_completions_fish}
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d" COMPONENT program)
install(FILES ${trobek_completions_zsh}
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions" COMPONENT zsh_site_functions)

# What a Debian package holds besides, and only the .deb (cpack installs
# this component; a plain install does not): the changelog in Debian's
# form, which Debian's tools read from a native package, the
# machine-readable copyright file, lintian's overrides, and zsh's
# completions where Debian's zsh looks for a package's own. The changelog
# is written by a Python script, so a build without Python makes no .deb.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python: the build makes no .deb (its changelog needs Python)")
    return()
endif()
set(trobek_changelog "${PROJECT_BINARY_DIR}/changelog")
set(trobek_changelog_gz "${PROJECT_BINARY_DIR}/changelog.gz")
add_custom_command(OUTPUT "${trobek_changelog}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/packaging/debian_changelog.py"
        "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${trobek_changelog}" "${TROBEK_MAINTAINER}"
    DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/packaging/debian_changelog.py"
    COMMENT "Writing the changelog in Debian's form"
    VERBATIM)
trobek_gzipped("${trobek_changelog}" "${trobek_changelog_gz}")
add_custom_target(trobek_debian_documents ALL DEPENDS "${trobek_changelog_gz}")
install(FILES "${trobek_changelog_gz}" packaging/copyright
    DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
    RENAME trobek COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${trobek_completions_zsh}
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions" COMPONENT debian EXCLUDE_FROM_ALL)
