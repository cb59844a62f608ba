# velkin-build: the site builder alone, beside the main program.
add_executable(velkin-build ${PROJECT_SOURCE_DIR}/app/velkin-build.cpp)
target_compile_options(velkin-build PRIVATE ${VELKIN_WARNINGS})
target_link_libraries(velkin-build PRIVATE velkin_site velkin_projects velkin_blocks velkin_util)
set_target_properties(velkin-build PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELKIN_BIN_DIR})
add_dependencies(velkin-build velkin_data)
install(TARGETS velkin-build RUNTIME DESTINATION bin)
