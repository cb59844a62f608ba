# The desktop window: the shell on WebKitGTK 4.1 when it is installed
# (libwebkit2gtk-4.1-dev). The toolkit is a library of its own,
# lib/velkin/velkin-window.so, that the program loads only for `velkin
# desktop`, so no other command pays for mapping the browser engine. Without
# WebKitGTK everything else builds and `velkin desktop` says that this build
# has no window.
option(VELKIN_WINDOW "Build the desktop window when WebKitGTK 4.1 is present" ON)
set(window_dir ${PROJECT_SOURCE_DIR}/velkin/editor/window)
if(VELKIN_WINDOW)
  pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()

# The program's side: the shell and the loader, no toolkit.
add_library(velkin_window STATIC ${window_dir}/shell.cpp ${window_dir}/loader.cpp)
target_link_libraries(velkin_window PUBLIC velkin_editor)
target_compile_options(velkin_window PRIVATE ${VELKIN_WARNINGS})
target_link_libraries(velkin PRIVATE velkin_window)
if(WIN32)
  # No WebView2 here to build a window with: `velkin desktop` opens the
  # editor in the default browser and says so.
  target_compile_definitions(velkin_window PRIVATE VELKIN_WINDOW_IN_BROWSER)
endif()

if(VELKIN_WINDOW AND WEBKITGTK_FOUND)
  set(VELKIN_HAS_WINDOW ON)
  velkin_loadable(velkin_window_toolkit velkin-window ${window_dir}/toolkit_gtk.cpp)
  # Imported include folders are SYSTEM: GTK's own warnings stay out of ours.
  target_link_libraries(velkin_window_toolkit PRIVATE PkgConfig::WEBKITGTK)
else()
  set(VELKIN_HAS_WINDOW OFF)
  message(STATUS "Desktop window not built: WebKitGTK 4.1 (libwebkit2gtk-4.1-dev) not found or VELKIN_WINDOW=OFF")
endif()

# The window's icon, beside VERSION in the build tree as in the installation.
set(VELKIN_ICON_DIR ${PROJECT_SOURCE_DIR}/app/icon)
add_custom_target(velkin_window_icon ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELKIN_SHARE_DIR}
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${VELKIN_ICON_DIR}/velkin-256.png ${VELKIN_SHARE_DIR}/velkin.png
  VERBATIM)
add_dependencies(velkin velkin_window_icon)
install(FILES ${VELKIN_ICON_DIR}/velkin-256.png DESTINATION share/velkin RENAME velkin.png)
