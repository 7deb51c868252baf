# Debian packages of another architecture, unpacked into the build folder
# without installing them: this machine cannot take a second architecture
# (the cross compilers and multiarch libraries remove each other), so apt
# runs with a configuration of its own, its own lists of ARCH's packages
# and no status of installed ones, and only downloads. The machine's
# sources and keys are used, so the packages are checked as apt checks
# any. Unpacked once, beside the final folder and renamed into place, so
# that an interrupted run leaves no half a library behind.
#
#   trobek_unpack_debian_packages(ARCH OUT_ROOT PACKAGE...)
#
# sets OUT_ROOT to the folder holding the packages' usr/.
function(trobek_unpack_debian_packages arch out_root)
    set(packages ${ARGN})
    list(JOIN packages "-" tag)
    set(root "${CMAKE_BINARY_DIR}/debian-${arch}-${tag}")
    set(${out_root} "${root}" PARENT_SCOPE)
    if(EXISTS "${root}/usr")
        return()
    endif()
    set(apt "${CMAKE_BINARY_DIR}/debian-${arch}-apt")
    file(MAKE_DIRECTORY "${apt}/lists/partial" "${apt}/cache/archives/partial")
    file(TOUCH "${apt}/status")
    file(WRITE "${apt}/apt.conf"
        "APT::Architectures { \"${arch}\"; };\n"
        "APT::Architecture \"${arch}\";\n"
        "Dir::State::Lists \"${apt}/lists\";\n"
        "Dir::State::status \"${apt}/status\";\n"
        "Dir::Cache \"${apt}/cache\";\n"
        # As root apt drops to its sandbox user, which cannot write to a
        # folder it does not own.
        "APT::Sandbox::User \"root\";\n")
    set(staging "${root}.partial")
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}/debs")
    list(TRANSFORM packages APPEND ":${arch}" OUTPUT_VARIABLE wanted)
    list(JOIN wanted " " shown)
    message(STATUS "Downloading ${shown} into ${staging}/debs")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "APT_CONFIG=${apt}/apt.conf"
                        apt-get update -qq
                    RESULT_VARIABLE status)
    if(status EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env "APT_CONFIG=${apt}/apt.conf"
                            apt-get download -qq ${wanted}
                        WORKING_DIRECTORY "${staging}/debs"
                        RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Could not download ${shown}: apt-get needs the machine's sources "
            "to reach a Debian mirror")
    endif()
    trobek_unpack_debs("${staging}" "${root}")
endfunction()

# The .deb files in STAGING/debs unpacked together and moved to ROOT.
function(trobek_unpack_debs staging root)
    file(GLOB debs "${staging}/debs/*.deb")
    foreach(deb IN LISTS debs)
        execute_process(COMMAND dpkg-deb -x "${deb}" "${staging}/files" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    file(REMOVE_RECURSE "${root}")
    file(RENAME "${staging}/files" "${root}")
    file(REMOVE_RECURSE "${staging}")
endfunction()

# The cross build's own PACKAGEs (TROBEK_CROSS_TRIPLE's architecture in
# Debian's names: arm64, i386...), unpacked as above, and their folder
# searched after the cross compiler's: the programs link their libraries in,
# since the emulator's root has no copy of them to load.
function(trobek_use_cross_packages)
    execute_process(COMMAND dpkg-architecture -t "${TROBEK_CROSS_TRIPLE}" -qDEB_HOST_ARCH
        OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
    trobek_unpack_debian_packages(${arch} root ${ARGN})
    list(APPEND CMAKE_FIND_ROOT_PATH "${root}")
    set(CMAKE_FIND_ROOT_PATH "${CMAKE_FIND_ROOT_PATH}" PARENT_SCOPE)
endfunction()
