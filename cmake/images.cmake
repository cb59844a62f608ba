# The image codec (velkin/projects/codec) on libvips: a library of its own,
# lib/velkin/velkin-images.so, that the programs load on their first picture.
# libvips stands on some hundred other libraries; linked into the program it
# would cost every start, `velkin version` included, half a tenth of a second.
set(codec_source ${PROJECT_SOURCE_DIR}/velkin/projects/codec/codec.cpp)
velkin_loadable(velkin_images velkin-images ${codec_source})
target_link_libraries(velkin_images PRIVATE PkgConfig::VIPS nlohmann_json::nlohmann_json)
add_dependencies(velkin-build velkin_images)

# Test, benchmark and fuzz programs link the codec in instead: they run from
# anywhere in the build tree and exercise the same code without the loader.
add_library(velkin_codec_linked OBJECT ${codec_source})
target_include_directories(velkin_codec_linked PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(velkin_codec_linked PRIVATE ${VELKIN_WARNINGS})
target_link_libraries(velkin_codec_linked PUBLIC PkgConfig::VIPS nlohmann_json::nlohmann_json)
