# Browser checks of the built site (Debian's chromium driven by playwright-core
# from tests/browser/node_modules, installed by tools/setup.sh): the theme on a
# sample site shaped like the builder's output, the search rules, the bundled
# example project and generated corpora built by the real program (one above
# the page count from which pages share their navigation), with
# axe-core on the built sites. Screenshots land in the build folder.
find_program(NODE_PROGRAM node)
# The site's stemmer against the table the editor's search is held to (no browser needed).
if(NODE_PROGRAM)
  add_test(NAME site_word_forms
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tests/browser/word-forms-check.js
      ${PROJECT_SOURCE_DIR}/velkin/themes/default/search.js ${PROJECT_SOURCE_DIR}/tests/cases/word-forms/stems.txt)
endif()
if(NODE_PROGRAM AND EXISTS ${PROJECT_SOURCE_DIR}/tests/browser/node_modules/playwright-core AND EXISTS /usr/bin/chromium)
  set(browser_dir ${PROJECT_SOURCE_DIR}/tests/browser)
  add_test(NAME browser_theme_sample
    COMMAND bash -c "set -e; node '${browser_dir}/make-sample.js' '${PROJECT_BINARY_DIR}/browser/sample' >/dev/null; \
node '${browser_dir}/site-check.js' '${PROJECT_BINARY_DIR}/browser/sample' --artifacts '${PROJECT_BINARY_DIR}/browser/artifacts/sample'")
  add_test(NAME browser_example_site
    COMMAND bash ${browser_dir}/check-example.sh ${VELKIN_BIN_DIR}/velkin ${PROJECT_BINARY_DIR}/browser/example)
  add_test(NAME browser_search_rules
    COMMAND bash -c "set -e; node '${browser_dir}/make-sample.js' '${PROJECT_BINARY_DIR}/browser/search-sample' >/dev/null; \
node '${browser_dir}/search-check.js' '${PROJECT_BINARY_DIR}/browser/search-sample'")
  add_test(NAME browser_corpus_site
    COMMAND bash ${browser_dir}/check-corpus.sh ${VELKIN_BIN_DIR}/velkin ${PROJECT_SOURCE_DIR}/bench/make_corpus.py
      ${PROJECT_BINARY_DIR}/browser/corpus)
  add_test(NAME browser_large_site
    COMMAND bash ${browser_dir}/check-large.sh ${VELKIN_BIN_DIR}/velkin ${PROJECT_SOURCE_DIR}/bench/make_corpus.py
      ${PROJECT_BINARY_DIR}/browser/large)
  set_tests_properties(browser_theme_sample browser_example_site browser_search_rules browser_corpus_site browser_large_site
    PROPERTIES TIMEOUT 900 RESOURCE_LOCK chromium ENVIRONMENT "LANG=C.UTF-8")
else()
  message(WARNING "Browser checks skipped: node, tests/browser/node_modules or /usr/bin/chromium missing (run tools/setup.sh)")
endif()
