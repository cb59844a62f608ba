# The Windows program's icon and version resource, and its setup:
# `velkin_setup` stages the installed folder (component velkin_app) and makes
# <build>/package/velkin-<version>-win32-x64-setup.exe with NSIS, the build
# that the update feed names for win32-x64.
if(NOT WIN32)
  return()
endif()
enable_language(RC)

file(STRINGS ${PROJECT_SOURCE_DIR}/VERSION VELKIN_VERSION LIMIT_COUNT 1)
string(STRIP "${VELKIN_VERSION}" VELKIN_VERSION)
string(REPLACE "." "," VELKIN_RC_VERSION "${VELKIN_VERSION},0")

set(VELKIN_ICO ${PROJECT_BINARY_DIR}/velkin.ico)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND icon_pngs ${PROJECT_SOURCE_DIR}/app/icon/velkin-${size}.png)
endforeach()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${VELKIN_ICO}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/windows/make_ico.py ${VELKIN_ICO} ${icon_pngs}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/windows/make_ico.py ${icon_pngs} VERBATIM)
add_custom_target(velkin_icon DEPENDS ${VELKIN_ICO})

configure_file(${PROJECT_SOURCE_DIR}/app/windows/velkin.rc.in ${PROJECT_BINARY_DIR}/velkin.rc @ONLY)
set_source_files_properties(${PROJECT_BINARY_DIR}/velkin.rc PROPERTIES OBJECT_DEPENDS ${VELKIN_ICO})
foreach(program velkin velkin_packaged)
  if(TARGET ${program})
    target_sources(${program} PRIVATE ${PROJECT_BINARY_DIR}/velkin.rc)
    add_dependencies(${program} velkin_icon)
  endif()
endforeach()

find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(stage ${PROJECT_BINARY_DIR}/setup-stage)
  set(setup ${PROJECT_BINARY_DIR}/package/velkin-${VELKIN_VERSION}-win32-x64-setup.exe)
  add_custom_target(velkin_setup
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --component velkin_app --prefix ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
    COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VELKIN_VERSION} -DSTAGE=${stage}
      -DICON=${VELKIN_ICO} -DOUTFILE=${setup} ${PROJECT_SOURCE_DIR}/tools/windows/nsis/velkin.nsi
    DEPENDS velkin_icon
    BYPRODUCTS ${setup}
    COMMENT "Windows setup ${setup}"
    VERBATIM)
  foreach(t velkin_packaged velkin_images velkin_frontend)
    if(TARGET ${t})
      add_dependencies(velkin_setup ${t})
    endif()
  endforeach()
endif()
