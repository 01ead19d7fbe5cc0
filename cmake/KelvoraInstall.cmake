# cmake --install: the programs (tools/CMakeLists.txt), the static libraries, their headers
# under include/kelvora/<layer>/, the CMake package (find_package(Kelvora): targets
# Kelvora::trace, Kelvora::link, ...) and kelvora.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(KELVORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvora)

get_property(kelvora_libraries GLOBAL PROPERTY KELVORA_LIBRARIES)
install(TARGETS ${kelvora_libraries}
    EXPORT KelvoraTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvora COMPONENT development)
install(EXPORT KelvoraTargets
    NAMESPACE Kelvora::
    DESTINATION ${KELVORA_CMAKE_DIR}
    FILE KelvoraTargets.cmake
    COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvoraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KelvoraConfig.cmake
    INSTALL_DESTINATION ${KELVORA_CMAKE_DIR})
# Before 1.0, a minor version may change the interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelvoraConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelvoraConfig.cmake
    ${PROJECT_BINARY_DIR}/KelvoraConfigVersion.cmake
    DESTINATION ${KELVORA_CMAKE_DIR}
    COMPONENT development)

# pkg-config: kelvora (every library but the console window), and kelvora-console (the
# window, with Qt6 Widgets) in a build with the console. Static libraries: most dependent
# first.
set(KELVORA_PC_LIBS "-lkelvora_control -lkelvora_console -lkelvora_settings")
string(APPEND KELVORA_PC_LIBS " -lkelvora_session -lkelvora_link -lkelvora_platform -lkelvora_trace")
# The prefix is found from the .pc file's own place, so that an install with --prefix (or
# DESTDIR) works as well.
file(RELATIVE_PATH KELVORA_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelvora.pc.in ${PROJECT_BINARY_DIR}/kelvora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvora.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
if(KELVORA_CONSOLE)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/kelvora-console.pc.in
        ${PROJECT_BINARY_DIR}/kelvora-console.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/kelvora-console.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()
