# The projects benchmark reads generated projects of 250, 500 and 1000 pages,
# so that the growth of each operation with the number of pages shows.
if(TARGET projects_bench)
  set(projects_corpus_dir ${CMAKE_BINARY_DIR}/projects-bench-corpus)
  set(projects_corpus_outputs)
  foreach(n 250 500 1000)
    add_custom_command(OUTPUT ${projects_corpus_dir}/${n}/manifest.json
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${projects_corpus_dir}/${n}
      COMMAND python3 ${PROJECT_SOURCE_DIR}/bench/make_corpus.py --pages ${n} --out ${projects_corpus_dir}/${n}
      COMMENT "Corpus of ${n} pages for projects_bench" VERBATIM)
    list(APPEND projects_corpus_outputs ${projects_corpus_dir}/${n}/manifest.json)
  endforeach()
  add_custom_target(projects_bench_corpus DEPENDS ${projects_corpus_outputs})
  add_dependencies(projects_bench projects_bench_corpus)
  target_compile_definitions(projects_bench PRIVATE PROJECTS_BENCH_CORPUS="${projects_corpus_dir}")
endif()
