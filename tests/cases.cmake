# The block cases are read at run time, one test per file of
# tests/cases/blocks, and the test list is taken from test_blocks once it is
# linked: a case file added or removed relinks it, so the new list is seen
# (editing a case needs no build at all).
if(TARGET test_blocks)
  file(GLOB block_cases CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cases/blocks/*.txt)
  list(TRANSFORM block_cases REPLACE "^.*/" "")
  string(REPLACE ";" "\n" block_case_names "${block_cases}")
  set(block_case_list ${PROJECT_BINARY_DIR}/block-cases.list)
  # Rewritten only when the names change, so an unchanged list relinks nothing.
  file(CONFIGURE OUTPUT ${block_case_list} CONTENT "${block_case_names}\n" @ONLY)
  set_property(TARGET test_blocks APPEND PROPERTY LINK_DEPENDS ${block_case_list})
endif()
