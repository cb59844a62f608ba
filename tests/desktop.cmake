# The desktop window under Xvfb (tests/desktop/desktop_test.py): the window
# drawn, the folder dialog, a second start, and the package built, unpacked
# and started. Screenshots land in <build>/desktop/artifacts. The package
# check packages VELKIN_PACKAGE_TREE (CI: the Release tree, already built, so
# only the packaged program is compiled), else this build folder.
set(VELKIN_PACKAGE_TREE "" CACHE PATH "Build folder whose package the desktop package check makes and installs")
find_program(XVFB_PROGRAM Xvfb)
find_program(XDOTOOL_PROGRAM xdotool)
find_program(XWD_PROGRAM xwd)
find_program(PYTHON3_PROGRAM python3)
if(NOT VELKIN_HAS_WINDOW)
  message(WARNING "Desktop window checks skipped: this build has no window (WebKitGTK 4.1, libwebkit2gtk-4.1-dev, not found)")
elseif(NOT XVFB_PROGRAM OR NOT XDOTOOL_PROGRAM OR NOT XWD_PROGRAM OR NOT PYTHON3_PROGRAM)
  message(WARNING "Desktop window checks skipped: Xvfb, xdotool, xwd (x11-apps) or python3 missing (run tools/setup.sh)")
else()
  set(desktop_check ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_test.py)
  set(desktop_artifacts ${PROJECT_BINARY_DIR}/desktop/artifacts)
  foreach(check window dialog second links)
    add_test(NAME desktop_${check}
      COMMAND ${desktop_check} ${check} --velkin ${VELKIN_BIN_DIR}/velkin --artifacts ${desktop_artifacts})
  endforeach()
  set(package_tree ${VELKIN_PACKAGE_TREE})
  if(NOT package_tree)
    set(package_tree ${PROJECT_BINARY_DIR})
  endif()
  add_test(NAME desktop_package
    COMMAND ${desktop_check} package --tree ${package_tree} --version ${VELKIN_VERSION} --artifacts ${desktop_artifacts})
  set_tests_properties(desktop_window desktop_dialog desktop_second desktop_links desktop_package PROPERTIES
    TIMEOUT 600 ENVIRONMENT "LANG=C.UTF-8")
endif()
