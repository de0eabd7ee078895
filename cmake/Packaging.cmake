# The Debian package, tarnwick_<version>_amd64.deb: the tools, the manual pages, the library
# and its headers. Built by scripts/package.sh (cpack -G DEB in a build configured for /usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libssl3, zlib1g, libfuse3-3, fuse3")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Converts Wii U disc images between the raw dump (.wud) and a deduplicating image (.qpk),
 verifies every conversion, reads the dumper's part sets and checks its hash records. The
 package also holds tarnwick-mount, which shows a .qpk as a raw file, and the library with its
 C and C++ headers.")
include(CPack)
