# The Linux package. The packaged program is app/velkin.cpp built once more
# with VELKIN_PACKAGED (started without arguments it opens its window); the
# libraries are the ones already built, so packaging costs one compile and a
# link. `velkin_package` makes both forms into <build>/package:
#   velkin_<version>_<arch>.deb             /opt/velkin with the program and its
#                                           data, /usr/bin/velkin, the menu entry
#                                           and the icons, runtime Depends
#   velkin-<version>-linux-<arch>.tar.xz    the /opt/velkin folder alone, bin/,
#                                           lib/ and share/ at the top: the build the
#                                           self-update installs
file(STRINGS ${PROJECT_SOURCE_DIR}/VERSION VELKIN_VERSION LIMIT_COUNT 1)
string(STRIP "${VELKIN_VERSION}" VELKIN_VERSION)
set(VELKIN_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
set(VELKIN_INSTALL_PREFIX /opt/velkin)

add_executable(velkin_packaged EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/app/velkin.cpp)
target_compile_definitions(velkin_packaged PRIVATE VELKIN_PACKAGED)
target_compile_options(velkin_packaged PRIVATE ${VELKIN_WARNINGS})
target_link_libraries(velkin_packaged PRIVATE velkin_window ${VELKIN_ALL})
set_target_properties(velkin_packaged PROPERTIES OUTPUT_NAME velkin
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/packaged/bin)

# The installed folder (component velkin_app), laid out as the build tree's
# bin/ and share/. Only asked for by name: a plain `cmake --install` keeps
# installing the ordinary program.
install(TARGETS velkin_packaged RUNTIME DESTINATION bin COMPONENT velkin_app EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/VERSION DESTINATION share/velkin COMPONENT velkin_app EXCLUDE_FROM_ALL)
install(TARGETS velkin_images LIBRARY DESTINATION lib/velkin COMPONENT velkin_app EXCLUDE_FROM_ALL)
if(VELKIN_HAS_WINDOW)
  install(TARGETS velkin_window_toolkit LIBRARY DESTINATION lib/velkin COMPONENT velkin_app EXCLUDE_FROM_ALL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/app/icon/velkin-256.png DESTINATION share/velkin RENAME velkin.png
  COMPONENT velkin_app EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/velkin/themes ${PROJECT_SOURCE_DIR}/velkin/icons
  ${VELKIN_SHARE_DIR}/velkin/static DESTINATION share/velkin/velkin COMPONENT velkin_app EXCLUDE_FROM_ALL)

# What the system sees of it (component velkin_menu): the launcher, the menu
# entry, the icon in every size the menus ask for.
set(menu_dir ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${menu_dir})
configure_file(${PROJECT_SOURCE_DIR}/app/linux/velkin.desktop.in ${menu_dir}/velkin.desktop COPYONLY)
file(CREATE_LINK ${VELKIN_INSTALL_PREFIX}/bin/velkin ${menu_dir}/velkin SYMBOLIC)
install(FILES ${menu_dir}/velkin DESTINATION /usr/bin COMPONENT velkin_menu EXCLUDE_FROM_ALL)
install(FILES ${menu_dir}/velkin.desktop DESTINATION /usr/share/applications COMPONENT velkin_menu EXCLUDE_FROM_ALL)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icon/velkin-${size}.png
    DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps RENAME velkin.png
    COMPONENT velkin_menu EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/icon/velkin.svg DESTINATION /usr/share/icons/hicolor/scalable/apps
  COMPONENT velkin_menu EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkin)
set(CPACK_PACKAGE_VERSION ${VELKIN_VERSION})
set(CPACK_PACKAGE_VENDOR Velkin)
set(CPACK_PACKAGE_CONTACT "Velkin <velkin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "конструктор пользовательской документации")
set(CPACK_PACKAGE_DESCRIPTION
  "Редактор пользовательской документации, который собирает её в статический сайт и публикует его без git и командной строки.")
set(CPACK_PACKAGE_DIRECTORY ${VELKIN_PACKAGE_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${VELKIN_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL velkin_app velkin_menu)
set(CPACK_DEBIAN_PACKAGE_NAME velkin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
# Libraries the program links (WebKitGTK among them) become Depends; the
# programs it starts are only recommended: without them a link or a folder
# does not open, and publishing through git says git is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, git")
include(CPack)

set(archive ${VELKIN_PACKAGE_DIR}/velkin-${VELKIN_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.xz)
set(stage ${VELKIN_PACKAGE_DIR}/stage)
add_custom_target(velkin_package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${archive}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --component velkin_app --prefix ${stage} --strip
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -C ${stage} -cJf ${archive} bin lib share
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${VELKIN_PACKAGE_DIR}/_CPack_Packages
  DEPENDS velkin_packaged
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packaging Velkin ${VELKIN_VERSION}: .deb and the update archive in ${VELKIN_PACKAGE_DIR}"
  VERBATIM)
add_dependencies(velkin_package velkin_images)
if(VELKIN_HAS_WINDOW)
  add_dependencies(velkin_package velkin_window_toolkit)
endif()
