# The Windows build, tested from the Linux tree. Always: no text becomes a
# path and no path is cut except through util/files.h (on Windows the C++
# library reads a plain std::string in the system's code page).
# With VELKIN_WINDOWS_TREE (the folder tools/windows/build.sh made), the
# cross-built program and its suites run under Wine.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME windows.paths_through_util
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/windows/check-paths.py ${PROJECT_SOURCE_DIR})
endif()

set(VELKIN_WINDOWS_TREE "" CACHE PATH "Windows build folder of tools/windows/build.sh, tested under Wine")
if(Python3_FOUND AND VELKIN_WINDOWS_TREE)
  set(check ${PROJECT_SOURCE_DIR}/tools/windows/wine-check.py)
  add_test(NAME windows.wine_prefix COMMAND ${Python3_EXECUTABLE} ${check} prefix ${VELKIN_WINDOWS_TREE})
  set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
  add_test(NAME windows.suites_under_wine COMMAND ${Python3_EXECUTABLE} ${check} suites ${VELKIN_WINDOWS_TREE})
  add_test(NAME windows.command_line_under_wine
    COMMAND ${Python3_EXECUTABLE} ${check} cli ${VELKIN_WINDOWS_TREE} $<TARGET_FILE:velkin>)
  add_test(NAME windows.editor_under_wine COMMAND ${Python3_EXECUTABLE} ${check} editor ${VELKIN_WINDOWS_TREE})
  add_test(NAME windows.setup_under_wine COMMAND ${Python3_EXECUTABLE} ${check} setup ${VELKIN_WINDOWS_TREE})
  set_tests_properties(windows.suites_under_wine windows.command_line_under_wine windows.editor_under_wine
    windows.setup_under_wine
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900 RUN_SERIAL FALSE)
endif()
