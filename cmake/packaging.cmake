# Packages made by cpack from the install rules: a .deb on Linux, a .zip
# for the Windows build. The version is the project's.
set(CPACK_PACKAGE_NAME trobek)
set(CPACK_PACKAGE_VENDOR "The trobek developers")
set(CPACK_PACKAGE_CONTACT "${TROBEK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION [[
trobek is given the path of one file and tells whether it is a backup
made from a TI-92 graphing calculator. If it is, it prints the ROM
version, the ROM type and the RAM size that the backup records.
trobek-scan does the same for every file under the folders it is given,
in one run, and writes a record for each as text, CSV or JSON Lines.
Both only read.]])
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "trobek-${PROJECT_VERSION}-windows-x86_64")
else()
    if(NOT TARGET trobek_debian_documents)
        return()
    endif()
    set(CPACK_GENERATOR DEB)
    # One package of the program and the Debian files, without the license
    # file of a plain install (the copyright file holds it) and without
    # zsh's site-functions, which Debian's zsh does not search (the debian
    # component has them where it does).
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENTS_ALL program debian)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
    endif()
    # What the binaries link, as dpkg-shlibdeps reads it: the C library for
    # the default build, and trobek-scan's nettle and zlib (a copy of zlib
    # linked in is lintian's embedded-library error); nothing for the
    # static one.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
