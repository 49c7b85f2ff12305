# Writes the version text into OUTPUT from INPUT (common/version.cpp.in): the
# project version, followed by the git commit when SOURCE_DIR is a checkout
# ("1.1.0 (git 0c15f9c)"). Run at configure time and at every build, so that a
# commit made since configuring shows; OUTPUT changes only when the text does.
# cmake -DPROJECT_VERSION=... -DSOURCE_DIR=... -DGIT_EXECUTABLE=... -DINPUT=... -DOUTPUT=... -P ToolchainVersion.cmake
set(TOOLCHAIN_VERSION_TEXT ${PROJECT_VERSION})
if(GIT_EXECUTABLE AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE commit
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND commit)
    set(TOOLCHAIN_VERSION_TEXT "${PROJECT_VERSION} (git ${commit})")
  endif()
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
