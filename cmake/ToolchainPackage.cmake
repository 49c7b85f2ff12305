# The Debian package of the whole toolchain: `make package` (cpack -G DEB in
# the build folder) gives ormisk-tulvane_<version>_<arch>.deb, the install
# rules of ToolchainInstall.cmake under /usr. Its Depends are the Debian
# packages of the shared libraries the programs actually link, as
# dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ormisk-tulvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
get_property(packagedPrograms GLOBAL PROPERTY toolchain_programs)
list(JOIN packagedPrograms ", " packagedPrograms)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "boundary maps and edge hierarchies of images")
set(CPACK_PACKAGE_DESCRIPTION
  "The programs ${packagedPrograms} with their manual pages, the C++ libraries
with their headers, CMake and pkg-config packages, the Python readers of the
toolchain's files and the bundled samples.")
set(TOOLCHAIN_PACKAGE_MAINTAINER "Ormisk/Tulvane developers <ormisk-tulvane@localhost>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TOOLCHAIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python readers need numpy; the headers and static libraries need the
# development files of what they link.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
# The compiled Python module is built for one Python version: the package
# depends on that python3, as dh-python's substitution would say it.
if(TOOLCHAIN_PYTHON_MODULE)
  string(REPLACE "." ";" pythonParts "${TOOLCHAIN_PYTHON_MODULE_VERSION}")
  list(GET pythonParts 0 pythonMajor)
  list(GET pythonParts 1 pythonMinor)
  math(EXPR nextMinor "${pythonMinor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${pythonMajor}.${pythonMinor}), python3 (<< ${pythonMajor}.${nextMinor}), python3-numpy")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libopencv-dev, libmatio-dev, zlib1g-dev, pkg-config, cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The prefix is /usr itself while installing into the staging folder (as
# DESTDIR), so the rules that look at the prefix choose the folders of /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
