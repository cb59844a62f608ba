# The update feed, its public keys and an extra CA are fixed when the program
# is built; nothing at run time changes them. They live in one small
# translation unit, so a build that differs only in them shares every other
# object.
set(VELKIN_UPDATE_FEED "https://updates.velkin.app/dl/velkin/latest.json" CACHE STRING
  "Address of the update manifest (latest.json) or of its folder")
set(VELKIN_UPDATE_KEYS "" CACHE STRING
  "Comma-separated standard base64 raw Ed25519 public keys that sign the manifest")
set(VELKIN_UPDATE_CA "" CACHE STRING
  "A PEM file of CA certificates trusted besides the system's (empty for none)")

add_library(velkin_update_fixed STATIC ${PROJECT_SOURCE_DIR}/velkin/update/fixed/fixed.cpp)
target_include_directories(velkin_update_fixed PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(velkin_update_fixed PRIVATE ${VELKIN_WARNINGS})
target_compile_definitions(velkin_update_fixed PRIVATE
  VELKIN_UPDATE_FEED="${VELKIN_UPDATE_FEED}"
  VELKIN_UPDATE_KEYS="${VELKIN_UPDATE_KEYS}"
  VELKIN_UPDATE_CA="${VELKIN_UPDATE_CA}")
# Every program that uses the update subsystem gets these values, unless it
# says it brings its own (VELKIN_UPDATE_OWN_VALUES).
target_link_libraries(velkin_update PUBLIC OpenSSL::SSL
  "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELKIN_UPDATE_OWN_VALUES>>>:velkin_update_fixed>")

if(VELKIN_TESTS AND NOT WIN32)
  # The program again, its update values in a shared library beside it
  # (lib/ of the installed prefix) that a test builds anew with its own feed
  # address, keys and CA; installed only as the component `update-test`.
  add_library(velkin_update_fixed_test SHARED ${PROJECT_SOURCE_DIR}/velkin/update/fixed/fixed.cpp)
  target_include_directories(velkin_update_fixed_test PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(velkin_update_fixed_test PRIVATE
    VELKIN_UPDATE_FEED="https://127.0.0.1:9/dl/velkin/latest.json" VELKIN_UPDATE_KEYS="" VELKIN_UPDATE_CA="")
  set_target_properties(velkin_update_fixed_test PROPERTIES
    OUTPUT_NAME velkin-update-fixed LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/update-test/lib)
  add_executable(velkin_update_test_program ${PROJECT_SOURCE_DIR}/app/velkin.cpp)
  target_compile_options(velkin_update_test_program PRIVATE ${VELKIN_WARNINGS})
  # The shared library last: everything before it that needs the values finds them there.
  target_link_libraries(velkin_update_test_program PRIVATE velkin_window ${VELKIN_ALL} velkin_update_fixed_test)
  set_target_properties(velkin_update_test_program PROPERTIES VELKIN_UPDATE_OWN_VALUES ON
    OUTPUT_NAME velkin RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/update-test/bin
    INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS velkin_update_test_program RUNTIME DESTINATION bin COMPONENT update-test EXCLUDE_FROM_ALL)
endif()
