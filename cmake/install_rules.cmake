# Where an installed trobek puts its files. On Windows everything lies side
# by side, as a .zip unpacks; elsewhere the usual Unix tree.
include(GNUInstallDirs)

if(WIN32)
    set(trobek_bin_dir .)
    set(trobek_doc_dir .)
else()
    set(trobek_bin_dir "${CMAKE_INSTALL_BINDIR}")
    set(trobek_doc_dir "${CMAKE_INSTALL_DOCDIR}")
    install(FILES man/trobek.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
install(TARGETS trobek RUNTIME DESTINATION "${trobek_bin_dir}")
install(FILES README.md LICENSE CHANGELOG.md DESTINATION "${trobek_doc_dir}")
