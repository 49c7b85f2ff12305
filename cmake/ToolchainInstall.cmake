# Installing the toolchain: `cmake --install build --prefix DIR` (or `make
# install PREFIX=DIR`) and the Debian package (ToolchainPackage.cmake) both
# come from the rules made here.
#
#   toolchain_install_library(<target> <package> <name> [<header folder>]
#                             [PRIVATE_HEADERS <header>...]
#                             [REQUIRES <pkg-config module>...])
#       installs a library as <package>::<name> (package Ormisk or Tulvane)
#       and its public headers: those of <header folder> (relative to the
#       source tree) but the PRIVATE_HEADERS (file names in that folder: the
#       library's own parts, such as vector kernels, which no public header
#       includes; the install test compiles every installed header alone); the
#       REQUIRES modules are what its own links need in the package's .pc file;
#   toolchain_install_program(<target>)
#       installs a program into bin/ and its manual page man/<target>.1.in
#       into share/man/man1;
#   toolchain_install_packages()
#       once, after the calls above: the CMake package configurations, the
#       pkg-config files, the Python readers, the samples, the cluster scripts
#       and the level picture tool.
#
# Layout under the prefix:
#   bin/                                      the programs (Tulvane finds Ormisk beside itself)
#   include/ormisk-tulvane/<folder>/          the headers, in the folders of the source tree,
#                                             so they include each other as they do here
#   lib/ (or lib/<multiarch> under /usr)      the static libraries, cmake/Ormisk, cmake/Tulvane,
#                                             pkgconfig/ormisk.pc, pkgconfig/tulvane.pc
#   share/man/man1/                           one manual page per program
#   share/ormisk-tulvane/samples/, cluster/,  the bundled samples, the cluster scripts,
#     tools/                                  level_picture.py
#   <python folder>/                          python/*.py (tulvane_files.py) and the package tulvane/:
#                                             see InstallPythonReaders.cmake
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# One folder of their own under include/: the headers' folder names (common/,
# ormisk/, tulvane/) are too general to sit in /usr/include itself.
set(toolchainIncludeDir ${CMAKE_INSTALL_INCLUDEDIR}/ormisk-tulvane)
set(toolchainDataDir ${CMAKE_INSTALL_DATADIR}/ormisk-tulvane)
set(toolchainCMakeDir ${CMAKE_INSTALL_LIBDIR}/cmake)
set(toolchainPkgConfigDir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A library's usage requirements name the source tree and the warning options
# only for the build ($<BUILD_INTERFACE:...> in its CMakeLists): they are no
# business of the projects that link the installed library.
function(toolchain_install_library target package name)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "REQUIRES;PRIVATE_HEADERS")
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  set_property(GLOBAL APPEND PROPERTY toolchain_imported_targets ${package}::${name})
  install(TARGETS ${target} EXPORT ${package}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${toolchainIncludeDir})
  if(arg_UNPARSED_ARGUMENTS)
    set(folder ${arg_UNPARSED_ARGUMENTS})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.hpp)
    foreach(private ${arg_PRIVATE_HEADERS})
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${private})
        message(FATAL_ERROR "${target}: no private header ${folder}/${private}")
      endif()
      list(REMOVE_ITEM headers ${PROJECT_SOURCE_DIR}/${folder}/${private})
    endforeach()
    install(FILES ${headers} DESTINATION ${toolchainIncludeDir}/${folder})
  endif()
  if(arg_REQUIRES)
    set_property(GLOBAL APPEND PROPERTY toolchain_${package}_requires ${arg_REQUIRES})
  endif()
  # pkg-config links static libraries in the order given: a library before
  # those it uses, so the library installed last comes first.
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(file ${target} OUTPUT_NAME)
    if(NOT file)
      set(file ${target})
    endif()
    get_property(libs GLOBAL PROPERTY toolchain_${package}_libs)
    list(PREPEND libs "-l${file}")
    set_property(GLOBAL PROPERTY toolchain_${package}_libs "${libs}")
  endif()
endfunction()

function(toolchain_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${PROJECT_SOURCE_DIR}/man/${target}.1.in)
  if(EXISTS ${page})
    configure_file(${page} ${PROJECT_BINARY_DIR}/man/${target}.1 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${target}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  set_property(GLOBAL APPEND PROPERTY toolchain_programs ${target})
endfunction()

function(toolchain_install_packages)
  foreach(package Ormisk Tulvane)
    install(EXPORT ${package}Targets NAMESPACE ${package}::
      DESTINATION ${toolchainCMakeDir}/${package})
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
      ${PROJECT_BINARY_DIR}/packages/${package}Config.cmake
      INSTALL_DESTINATION ${toolchainCMakeDir}/${package})
    # Both packages come from one build: Tulvane asks for its own Ormisk.
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/packages/${package}ConfigVersion.cmake
      VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/packages/${package}Config.cmake
      ${PROJECT_BINARY_DIR}/packages/${package}ConfigVersion.cmake
      DESTINATION ${toolchainCMakeDir}/${package})

    # The .pc files find the prefix from their own place, so a tree installed
    # with `cmake --install --prefix` elsewhere than configured still works.
    string(TOLOWER ${package} pcName)
    file(RELATIVE_PATH pcPrefix /prefix/${toolchainPkgConfigDir} /prefix)
    string(REGEX REPLACE "/$" "" pcPrefix "${pcPrefix}")
    get_property(pcLibs GLOBAL PROPERTY toolchain_${package}_libs)
    list(JOIN pcLibs " " pcLibs)
    get_property(pcRequires GLOBAL PROPERTY toolchain_${package}_requires)
    list(REMOVE_DUPLICATES pcRequires)
    list(PREPEND pcRequires opencv4)
    list(JOIN pcRequires ", " pcRequires)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pcName}.pc.in
      ${PROJECT_BINARY_DIR}/packages/${pcName}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packages/${pcName}.pc DESTINATION ${toolchainPkgConfigDir})
  endforeach()

  install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${toolchainDataDir}/samples)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/level_picture.py)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/level_picture.py DESTINATION ${toolchainDataDir}/tools)
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/cluster)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/cluster/ DESTINATION ${toolchainDataDir}/cluster
      USE_SOURCE_PERMISSIONS)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ormisk-tulvane)
  # The manuals the README links to, with their pictures.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ormisk-tulvane)
  # The licence, in the machine-readable form Debian's tools read (LICENSE holds
  # the same text).
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ormisk-tulvane)

  # The Python readers' folder depends on the prefix, which `cmake --install
  # --prefix` may change after configuring: it is chosen when installing.
  find_program(TOOLCHAIN_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(TOOLCHAIN_PYTHON3 NAMES python3)
  set(pythonVersion 3)
  if(TOOLCHAIN_PYTHON3)
    execute_process(COMMAND ${TOOLCHAIN_PYTHON3} -c
      "import sys; print('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE pythonVersion OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(TOOLCHAIN_INSTALL_PYTHONDIR "" CACHE STRING
    "Folder of the Python readers, relative to the prefix (empty: chosen by the prefix)")
  file(GLOB pythonModules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/*.py)
  # The compiled package beside the readers, as the build lays it out.
  set(pythonPackage "")
  if(TOOLCHAIN_PYTHON_MODULE)
    set(pythonPackage ${PROJECT_BINARY_DIR}/python/tulvane)
  endif()
  install(CODE "
    set(toolchainPythonVersion \"${pythonVersion}\")
    set(toolchainPythonDir \"${TOOLCHAIN_INSTALL_PYTHONDIR}\")
    set(toolchainPythonModules \"${pythonModules}\")
    set(toolchainPythonPackage \"${pythonPackage}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPythonReaders.cmake\")")
endfunction()
