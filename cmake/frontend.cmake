# The editor's front end: TypeScript sources in frontend/ built by Vite into
# the data folder static/ of the build tree (and installed from there). The
# built files are never committed. npm ci runs only when the lock file is
# newer than node_modules, as tools/setup.sh does.
set(VELKIN_STATIC_OUT ${VELKIN_SHARE_DIR}/velkin/static)
set(frontend_dir ${PROJECT_SOURCE_DIR}/frontend)
set(frontend_stamp ${PROJECT_BINARY_DIR}/frontend.stamp)
find_program(NODE_PROGRAM node)
find_program(NPM_PROGRAM npm)

if(NODE_PROGRAM AND NPM_PROGRAM)
  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
    ${frontend_dir}/src/*.ts ${frontend_dir}/src/*.css)
  add_custom_command(OUTPUT ${frontend_stamp}
    # An older build tree held a link to a source folder here; Vite empties
    # its output folder, which must never be a folder of the sources.
    COMMAND bash -c "if [ -L '${VELKIN_STATIC_OUT}' ]; then rm '${VELKIN_STATIC_OUT}'; fi"
    COMMAND bash -c "if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then npm ci --no-audit --no-fund --loglevel=error && touch node_modules; fi"
    COMMAND ${CMAKE_COMMAND} -E env VELKIN_STATIC_OUT=${VELKIN_STATIC_OUT}
      ${NODE_PROGRAM} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
    DEPENDS ${frontend_sources} ${frontend_dir}/editor.html ${frontend_dir}/package-lock.json
      ${frontend_dir}/vite.config.ts ${frontend_dir}/tsconfig.json
    WORKING_DIRECTORY ${frontend_dir}
    COMMENT "Front end: vite build into ${VELKIN_STATIC_OUT}"
    VERBATIM)
  add_custom_target(velkin_frontend ALL DEPENDS ${frontend_stamp})
else()
  message(WARNING "Node.js and npm were not found, so the editor's interface is not built: "
    "the editor will show a page saying so. Install them (tools/setup.sh does) and configure again.")
  add_custom_target(velkin_frontend ALL
    COMMAND bash -c "if [ -L '${VELKIN_STATIC_OUT}' ]; then rm '${VELKIN_STATIC_OUT}'; fi"
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELKIN_STATIC_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/editor-unbuilt.html ${VELKIN_STATIC_OUT}/editor.html
    VERBATIM)
endif()
add_dependencies(velkin_frontend velkin_data)
add_dependencies(velkin velkin_frontend)
install(DIRECTORY ${VELKIN_STATIC_OUT} DESTINATION share/velkin/velkin)
