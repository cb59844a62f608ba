# The renderer benchmark compares against cmark and reads a generated corpus.
if(TARGET render_bench)
  pkg_check_modules(LIBCMARK REQUIRED IMPORTED_TARGET libcmark)
  target_link_libraries(render_bench PRIVATE PkgConfig::LIBCMARK)
  set(render_corpus_dir ${CMAKE_BINARY_DIR}/render-bench-corpus)
  add_custom_command(OUTPUT ${render_corpus_dir}/concat/bodies.md
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${render_corpus_dir}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/bench/make_corpus.py --pages 300 --out ${render_corpus_dir}
    COMMENT "Corpus for render_bench" VERBATIM)
  add_custom_target(render_bench_corpus DEPENDS ${render_corpus_dir}/concat/bodies.md)
  add_dependencies(render_bench render_bench_corpus)
  target_compile_definitions(render_bench PRIVATE RENDER_BENCH_CORPUS="${render_corpus_dir}/concat/bodies.md")
endif()
