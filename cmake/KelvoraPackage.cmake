# cpack -G DEB (./run package): one Debian package, kelvora_<version>_<arch>.deb, with
# everything cmake --install puts in place under /usr: the programs, the static libraries,
# their headers, the CMake package and kelvora.pc. The libraries the programs load
# (libstdc++, Qt6 Widgets, ...) become its dependencies through dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VENDOR "Kelvora")
set(CPACK_PACKAGE_CONTACT "Kelvora developers <kelvora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs the tracer's dialogue on a serial port (VCA/OMA, or a HOYA binary block), decodes \
the traced frame and completes its shape. Programs: kelvora (decode, scan, settings), \
kelvora-capture (writes tracer captures), kelvora-tracer (tracer simulator). Also the static \
libraries, their headers, the CMake package (find_package(Kelvora)) and kelvora.pc.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
