# Run when installing (ToolchainInstall.cmake): puts the Python readers (the
# modules of python/) and the compiled package `tulvane` where the prefix's
# Python looks for modules.
#   /usr         lib/python3/dist-packages      Debian's folder of packaged modules (the .deb)
#   /usr/local   lib/python3.X/dist-packages    Debian's python3 reads it for local installs
#   other        lib/python3.X/site-packages    ~/.local's user site and a virtual
#                                               environment's layout; elsewhere PYTHONPATH
# X is the minor version of the python3 found when configuring;
# TOOLCHAIN_INSTALL_PYTHONDIR names another folder.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(toolchainPythonDir)
  set(dir "${toolchainPythonDir}")
elseif(prefix STREQUAL "/usr")
  set(dir lib/python3/dist-packages)
elseif(prefix STREQUAL "/usr/local")
  set(dir lib/python${toolchainPythonVersion}/dist-packages)
else()
  set(dir lib/python${toolchainPythonVersion}/site-packages)
endif()
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
endif()
file(INSTALL DESTINATION "${dir}" TYPE FILE FILES ${toolchainPythonModules})
# The package tulvane/ (the compiled module, its front and its stubs), when built.
if(toolchainPythonPackage)
  file(INSTALL DESTINATION "${dir}" TYPE DIRECTORY FILES "${toolchainPythonPackage}"
    PATTERN "__pycache__" EXCLUDE)
endif()
