# Where an installed trobek puts its files. On Windows everything lies side
# by side, as a .zip unpacks; elsewhere the usual Unix tree, as Debian lays
# it out: the manual page and the changelog gzipped (-n: no name or time
# inside, so the same sources give the same bytes), and a machine-readable
# copyright file.
include(GNUInstallDirs)

# Who answers for the package: its maintainer, and the changelog's signer.
set(TROBEK_MAINTAINER "The trobek developers <trobek@users.noreply.invalid>")

if(WIN32)
    install(TARGETS trobek RUNTIME DESTINATION .)
    install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
    return()
endif()

find_program(TROBEK_GZIP gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(trobek_gzipped source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${TROBEK_GZIP}" -n -9 -c "${source}" > "${output}"
        DEPENDS "${source}"
        COMMENT "Compressing ${source}"
        VERBATIM)
endfunction()

set(trobek_manual_gz "${PROJECT_BINARY_DIR}/trobek.1.gz")
set(trobek_changelog "${PROJECT_BINARY_DIR}/changelog")
set(trobek_changelog_gz "${PROJECT_BINARY_DIR}/changelog.gz")
trobek_gzipped("${PROJECT_SOURCE_DIR}/man/trobek.1" "${trobek_manual_gz}")
# A native package's changelog is read by Debian's tools in their own form.
add_custom_command(OUTPUT "${trobek_changelog}"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/packaging/debian_changelog.py"
        "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${trobek_changelog}" "${TROBEK_MAINTAINER}"
    DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/packaging/debian_changelog.py"
    COMMENT "Writing the changelog in Debian's form"
    VERBATIM)
trobek_gzipped("${trobek_changelog}" "${trobek_changelog_gz}")
add_custom_target(trobek_documents ALL DEPENDS "${trobek_manual_gz}" "${trobek_changelog_gz}")

install(TARGETS trobek RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${trobek_manual_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md LICENSE CHANGELOG.md "${trobek_changelog_gz}" packaging/copyright
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")
