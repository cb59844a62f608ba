# The desktop window: the shell on WebKitGTK 4.1 when it is installed
# (libwebkit2gtk-4.1-dev); without it everything else builds and
# `velkin desktop` says that this build has no window. Only the programs link
# the window library, so test programs never load the browser engine.
option(VELKIN_WINDOW "Build the desktop window when WebKitGTK 4.1 is present" ON)
set(window_dir ${PROJECT_SOURCE_DIR}/velkin/editor/window)
if(VELKIN_WINDOW)
  pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()
if(VELKIN_WINDOW AND WEBKITGTK_FOUND)
  set(VELKIN_HAS_WINDOW ON)
  add_library(velkin_window STATIC ${window_dir}/shell.cpp ${window_dir}/toolkit_gtk.cpp)
  # Imported include folders are SYSTEM: GTK's own warnings stay out of ours.
  target_link_libraries(velkin_window PUBLIC velkin_editor PRIVATE PkgConfig::WEBKITGTK)
else()
  set(VELKIN_HAS_WINDOW OFF)
  message(STATUS "Desktop window not built: WebKitGTK 4.1 (libwebkit2gtk-4.1-dev) not found or VELKIN_WINDOW=OFF")
  add_library(velkin_window STATIC ${window_dir}/shell_none.cpp)
  target_link_libraries(velkin_window PUBLIC velkin_editor)
endif()
target_compile_options(velkin_window PRIVATE ${VELKIN_WARNINGS})
target_link_libraries(velkin PRIVATE velkin_window)

# The window's icon, beside VERSION in the build tree as in the installation.
set(VELKIN_ICON_DIR ${PROJECT_SOURCE_DIR}/app/icon)
add_custom_target(velkin_window_icon ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELKIN_SHARE_DIR}
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${VELKIN_ICON_DIR}/velkin-256.png ${VELKIN_SHARE_DIR}/velkin.png
  VERBATIM)
add_dependencies(velkin velkin_window_icon)
install(FILES ${VELKIN_ICON_DIR}/velkin-256.png DESTINATION share/velkin RENAME velkin.png)
