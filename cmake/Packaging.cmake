# cpack -G DEB: three-strip_VERSION_ARCH.deb, installing under /usr the
# programs, the man pages, the curve data set, the shared and static
# libraries with their headers, CMake package and pkg-config files, and the
# Python module; its dependencies are those dpkg-shlibdeps finds for the
# programs and libraries, and the interpreter and NumPy for the module.
# cpack -G TGZ: the same files in a tarball of one top folder, to unpack
# anywhere (the programs, the libraries and the module find the data set
# from where they lie).
set(CPACK_PACKAGE_NAME three-strip)
set(CPACK_PACKAGE_VENDOR "three-strip")
set(CPACK_PACKAGE_CONTACT "three-strip developers <three-strip@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "re-renders colour images as shot through a three-strip colour-separation film process")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, which the programs of the package do not
# link but dpkg-shlibdeps is shown.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/film ${CMAKE_BINARY_DIR}/pixmap)
# The loader's cache is brought up to date by the ldconfig trigger, as
# Debian's own library packages do; the maintainer scripts (given, so that
# cpack writes no ldconfig call of its own) do nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers
  ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(THREE_STRIP_PYTHON)
  # The module is built for one minor version of the interpreter.
  math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
endif()

set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
