# Coverage-guided fuzzing with libFuzzer: a native clang build of the portable code (configure
# with CC=clang CXX=clang++ -DQORVIN_FUZZ=ON; scripts/fuzz.sh does it). Everything is compiled
# with coverage instrumentation and the address and undefined-behaviour sanitizers; each fuzz
# target links libFuzzer's driver.
#
# qorvin_fuzz_target(<name> SOURCES ... [LIBS ...] [DEFINITIONS ...] CORPUS <folder>)
#   declares one target. <folder> holds its seed inputs and every input that ever failed
#   (kept as regression cases); it lives in the source tree beside the target's code. The list
#   of targets and corpora is written to ${CMAKE_BINARY_DIR}/fuzz-targets.txt for scripts/fuzz.sh,
#   and each target also becomes a CTest test that replays its corpus once.

add_compile_options(-fsanitize=fuzzer-no-link)
set_property(GLOBAL PROPERTY QORVIN_FUZZ_TARGETS "")

function(qorvin_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "qorvin_fuzz_target(${name}): CORPUS is required")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_definitions(${name} PRIVATE ${F_DEFINITIONS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QORVIN_FUZZ_TARGETS "${name} ${corpus}")
  # Replays the corpus: the regression cases must pass in every build.
  add_test(NAME ${name}_corpus COMMAND ${name} -rss_limit_mb=512 -malloc_limit_mb=512 -timeout=20 -runs=0 ${corpus})
endfunction()

# Called once at the end of the top-level list: the targets for scripts/fuzz.sh.
function(qorvin_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY QORVIN_FUZZ_TARGETS)
  string(REPLACE ";" "\n" text "${targets}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}\n")
endfunction()
