# What a host program gets: the shared library, its header, a CMake package,
# a pkg-config file, the revad tool with its manual, and a Debian package.
include(CMakePackageConfigHelpers)

install(TARGETS revad_adi EXPORT revad_adiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/revad_adi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TARGET revad)
  install(TARGETS revad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/revad.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md ${PROJECT_SOURCE_DIR}/docs/charfile.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

set(REVAD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/revad_adi)
install(EXPORT revad_adiTargets NAMESPACE revad_adi:: DESTINATION ${REVAD_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/revad_adiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/revad_adiConfig.cmake INSTALL_DESTINATION ${REVAD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/revad_adiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/revad_adiConfig.cmake ${PROJECT_BINARY_DIR}/revad_adiConfigVersion.cmake
  DESTINATION ${REVAD_CMAKE_DIR} COMPONENT dev)

# The .pc file finds its prefix from its own place, so an unpacked package works anywhere.
set(REVAD_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH REVAD_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${REVAD_PC_DIR} ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/revad_adi.pc.in ${PROJECT_BINARY_DIR}/revad_adi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/revad_adi.pc DESTINATION ${REVAD_PC_DIR} COMPONENT dev)

set(CPACK_PACKAGE_NAME revad-adi)
set(CPACK_PACKAGE_VENDOR "REVAD_ADI developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "REVAD_ADI developers <revad-adi@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
