# The update tests install the program (`cmake --install` of this build, then
# the component `update-test`) and build its update values anew for their
# own feed, so they need the build folder, CMake and the compiler.
if(TARGET test_update)
  target_compile_definitions(test_update PRIVATE
    VELKIN_BUILD_DIR="${PROJECT_BINARY_DIR}"
    VELKIN_CMAKE="${CMAKE_COMMAND}"
    VELKIN_CXX="${CMAKE_CXX_COMPILER}")
  target_link_libraries(test_update PRIVATE OpenSSL::Crypto)
  add_dependencies(test_update velkin_update_test_program velkin_update_fixed_test velkin-build)
endif()
