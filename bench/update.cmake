# The download benchmark's client: the update subsystem alone.
add_executable(update_fetch ${PROJECT_SOURCE_DIR}/bench/update_fetch.cpp)
target_link_libraries(update_fetch PRIVATE velkin_update)
