# The editor's front end: its TypeScript checked as a whole, its unit tests, and the writer's
# scenarios in Debian's Chromium (playwright-core from frontend/node_modules)
# against the real program on a scratch project. Screenshots of every screen,
# light and dark, land in browser/editor/artifacts of the build folder.
find_program(NODE_PROGRAM node)
set(frontend_modules ${PROJECT_SOURCE_DIR}/frontend/node_modules)
if(NODE_PROGRAM AND EXISTS ${frontend_modules}/typescript)
  add_test(NAME frontend_typecheck
    COMMAND ${NODE_PROGRAM} ${frontend_modules}/typescript/bin/tsc --noEmit -p ${PROJECT_SOURCE_DIR}/frontend/tsconfig.app.json)
  set_tests_properties(frontend_typecheck PROPERTIES TIMEOUT 300)
endif()
# The model <-> editor conversion and the editing commands, in Node without a
# browser: a few seconds, so it runs with every build.
if(NODE_PROGRAM AND EXISTS ${frontend_modules}/vitest)
  add_test(NAME frontend_unit
    COMMAND ${NODE_PROGRAM} ${frontend_modules}/vitest/vitest.mjs run --reporter=dot
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
  set_tests_properties(frontend_unit PROPERTIES TIMEOUT 300 ENVIRONMENT "CI=1;NO_COLOR=1")
endif()
if(NODE_PROGRAM AND EXISTS ${frontend_modules}/playwright-core AND EXISTS ${frontend_modules}/axe-core AND EXISTS /usr/bin/chromium)
  # The checks' shared start-up reports an editor that cannot start, ends
  # early or never answers, at once and with its output (no browser needed).
  add_test(NAME browser_lib_start
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/browser/lib-check.js)
  set_tests_properties(browser_lib_start PROPERTIES TIMEOUT 60 ENVIRONMENT "LANG=C.UTF-8")
  add_test(NAME browser_editor
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/browser/editor-check.js
      ${VELKIN_BIN_DIR}/velkin ${PROJECT_BINARY_DIR}/browser/editor)
  set_tests_properties(browser_editor PROPERTIES TIMEOUT 600 RESOURCE_LOCK chromium
    ENVIRONMENT "LANG=C.UTF-8")
  # The tree of a 400-page document: a window of rows, keys, filter, opening.
  add_test(NAME browser_editor_tree
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/browser/tree-check.js
      ${VELKIN_BIN_DIR}/velkin ${PROJECT_BINARY_DIR}/browser/tree)
  set_tests_properties(browser_editor_tree PROPERTIES TIMEOUT 300 RESOURCE_LOCK chromium
    ENVIRONMENT "LANG=C.UTF-8")
  # The preview of the page being written, search by word forms, find and replace.
  add_test(NAME browser_writer
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/browser/writer-check.js
      ${VELKIN_BIN_DIR}/velkin ${PROJECT_BINARY_DIR}/browser/writer)
  set_tests_properties(browser_writer PROPERTIES TIMEOUT 300 RESOURCE_LOCK chromium
    ENVIRONMENT "LANG=C.UTF-8")
  # Deleting and bringing back, the history as the page looks, publishing.
  add_test(NAME browser_trash
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/browser/trash-check.js
      ${VELKIN_BIN_DIR}/velkin ${PROJECT_BINARY_DIR}/browser/trash)
  set_tests_properties(browser_trash PROPERTIES TIMEOUT 300 RESOURCE_LOCK chromium
    ENVIRONMENT "LANG=C.UTF-8")
else()
  message(WARNING "Editor browser checks skipped: node, frontend/node_modules or /usr/bin/chromium missing (run tools/setup.sh)")
endif()
