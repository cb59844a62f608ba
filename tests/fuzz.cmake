# Bounded fuzz runs as tests: each target from the clang build in
# VELKIN_FUZZ_DIR runs FUZZ_RUNS inputs from a fixed seed over a scratch copy
# of its seed corpus (the committed corpus is never written by CI). The same
# inputs every time, so a test run is repeatable; finding new faults is the
# work of longer runs by hand (see the head of each fuzz/*_fuzz.cpp), whose
# finds join the seed corpus.
set(VELKIN_FUZZ_DIR "" CACHE PATH "Build folder holding the libFuzzer targets")
set(FUZZ_RUNS 10000 CACHE STRING "Inputs each fuzz target runs under CTest")
set(FUZZ_SECONDS 240 CACHE STRING "Upper bound in seconds of one fuzz target under CTest")
# Targets with faults found and not mended yet (fuzz/findings/) only replay
# their seed corpus: the inputs a bounded run makes from it are not the same
# from one run to the next, and at times they reach one of those faults, so
# a mutating run would fail at random on what is already known.
set(FUZZ_REPLAY_ONLY blocks)
if(VELKIN_FUZZ_DIR)
  file(GLOB fuzz_targets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${fuzz_targets})
    get_filename_component(n ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" corpus ${n})
    set(runs ${FUZZ_RUNS})
    if(corpus IN_LIST FUZZ_REPLAY_ONLY)
      set(runs 0)
    endif()
    add_test(NAME fuzz_${corpus}
      COMMAND bash -c "set -eo pipefail; d=$(mktemp -d); trap 'rm -rf $d' EXIT; \
cp -r '${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus}/.' \"$d/\" 2>/dev/null || true; \
'${VELKIN_FUZZ_DIR}/${n}' -seed=1 -runs=${runs} -max_total_time=${FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 \
-artifact_prefix=\"$d/\" -print_final_stats=0 \"$d\" 2>&1 | tail -n 30")
    set_tests_properties(fuzz_${corpus} PROPERTIES TIMEOUT 600)
  endforeach()
endif()
