# What a host program gets: the two shared libraries with their headers, CMake
# packages and pkg-config files, the revad tool with its manual, and a Debian package.
include(CMakePackageConfigHelpers)

install(TARGETS revad_adi EXPORT revad_adiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS librevad EXPORT revadTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/revad_adi.h ${PROJECT_SOURCE_DIR}/include/revad.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TARGET revad)
  install(TARGETS revad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md ${PROJECT_SOURCE_DIR}/docs/charfile.md ${PROJECT_SOURCE_DIR}/docs/matching.md
  ${PROJECT_SOURCE_DIR}/docs/transaction.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# The manual page and the changelog are installed compressed, as Debian keeps them;
# -n leaves the time stamp out so the package is reproducible.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(REVAD_COMPRESSED_DOCS)
foreach(pair "docs/revad.1|revad.1.gz" "packaging/debian/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${target}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${PROJECT_SOURCE_DIR}/${source} > ${PROJECT_BINARY_DIR}/${target}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  list(APPEND REVAD_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/${target})
endforeach()
add_custom_target(revad_compressed_docs ALL DEPENDS ${REVAD_COMPRESSED_DOCS})
install(FILES ${PROJECT_BINARY_DIR}/revad.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# A CMake package and a pkg-config file per library. Installed under /usr the .pc
# files name /usr itself, so that pkg-config leaves out the default include folder;
# elsewhere they find their prefix from their own place, so an unpacked tree works
# wherever it is put.
set(REVAD_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(REVAD_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH REVAD_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${REVAD_PC_DIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" REVAD_PC_TO_PREFIX "${REVAD_PC_TO_PREFIX}")
  set(REVAD_PC_PREFIX "\${pcfiledir}/${REVAD_PC_TO_PREFIX}")
endif()
foreach(package revad_adi revad)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(EXPORT ${package}Targets NAMESPACE ${package}:: DESTINATION ${dir} COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
    ${PROJECT_BINARY_DIR}/${package}Config.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/${package}Config.cmake ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    DESTINATION ${dir} COMPONENT dev)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in ${PROJECT_BINARY_DIR}/${package}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${package}.pc DESTINATION ${REVAD_PC_DIR} COMPONENT dev)
endforeach()

set(CPACK_PACKAGE_NAME revad-adi)
set(CPACK_PACKAGE_VENDOR "REVAD_ADI developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "REVAD_ADI developers <revad-adi@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dynamic loader's cache learns the two libraries when the package is installed or removed.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_GENERATOR DEB)
include(CPack)
