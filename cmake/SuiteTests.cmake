# Registers a GoogleTest binary with CTest one suite per CTest test instead of one
# test per process: under the sanitizers a process start costs about a second of
# CPU (the dynamic linker and the sanitizer runtime), more than most tests run.
#
#   runner_add_suite_tests(TARGET [PREFIX p] [FILTER gtest-filter] [TIMEOUT s]
#                          [ARGS arg...] [ISOLATE_ARGS arg... SHARED suite...]
#                          [ENVIRONMENT var=value...])
#
# The suites are listed from the binary when CTest starts (again only after the
# binary or this registration changed), so tests and suites added later join
# without a configure. Each CTest test is named after its suite (PREFIX before it)
# and runs the suite's tests that FILTER selects, with ARGS after the filter;
# TIMEOUT (seconds) bounds the whole suite. The suites not named SHARED get
# ISOLATE_ARGS too (each test in a process of its own). Each suite writes its
# per-test results to <build>/test-results/<name>.xml, which scripts/ci-budget reads.
set(_runner_suite_tests_dir ${CMAKE_CURRENT_LIST_DIR})

function(runner_add_suite_tests target)
  cmake_parse_arguments(arg "" "PREFIX;FILTER;TIMEOUT" "ARGS;ISOLATE_ARGS;SHARED;ENVIRONMENT" ${ARGN})
  get_property(counter TARGET ${target} PROPERTY RUNNER_SUITE_TESTS_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY RUNNER_SUITE_TESTS_COUNTER ${counter})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites${counter}")
  string(REPLACE ";" "\;" environment "${arg_ENVIRONMENT}")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(_binary [==[$<TARGET_FILE:${target}>]==])
set(_prefix [==[${arg_PREFIX}]==])
set(_filter [==[${arg_FILTER}]==])
set(_timeout [==[${arg_TIMEOUT}]==])
set(_environment [==[${environment}]==])
set(_args [==[${arg_ARGS}]==])
set(_shared [==[${arg_SHARED}]==])
set(_isolate_args [==[${arg_ISOLATE_ARGS}]==])
set(_list_file [==[${base}_tests.cmake]==])
set(_include_file [==[${base}_include.cmake]==])
set(_results_dir [==[${CMAKE_BINARY_DIR}/test-results]==])
set(_working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${_runner_suite_tests_dir}/SuiteTestsList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
