# The image codec (velkin/projects/codec) on libvips: a library of its own,
# lib/velkin/velkin-images.so, that the programs load on their first picture.
# libvips stands on some hundred other libraries; linked into the program it
# would cost every start, `velkin version` included, half a tenth of a second.
set(codec_source ${PROJECT_SOURCE_DIR}/velkin/projects/codec/codec.cpp)
add_library(velkin_images MODULE ${codec_source})
target_include_directories(velkin_images PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(velkin_images PRIVATE PkgConfig::VIPS nlohmann_json::nlohmann_json)
target_compile_options(velkin_images PRIVATE ${VELKIN_WARNINGS})
# Only the entry is exported; everything else binds inside the library.
set_target_properties(velkin_images PROPERTIES
  PREFIX "" OUTPUT_NAME velkin-images
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/velkin)
add_dependencies(velkin velkin_images)
add_dependencies(velkin-build velkin_images)
install(TARGETS velkin_images LIBRARY DESTINATION lib/velkin)

# Test, benchmark and fuzz programs link the codec in instead: they run from
# anywhere in the build tree and exercise the same code without the loader.
add_library(velkin_codec_linked OBJECT ${codec_source})
target_include_directories(velkin_codec_linked PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(velkin_codec_linked PRIVATE ${VELKIN_WARNINGS})
target_link_libraries(velkin_codec_linked PUBLIC PkgConfig::VIPS nlohmann_json::nlohmann_json)
