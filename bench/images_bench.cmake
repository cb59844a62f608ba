# The image benchmark compares against libwebp itself, so it links it directly.
if(TARGET images_bench)
  pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
  target_link_libraries(images_bench PRIVATE PkgConfig::LIBWEBP)
endif()
