# One CTest test per GoogleTest suite, rather than one per case: the cases of
# a suite run in one process, so a debug test program starts once per suite,
# not once per case.
#
#   tessolin_add_gtest_suites(TARGET [ONLY SUITE...] [EXCLUDE SUITE...]
#                             [PROPERTIES NAME VALUE...])
#
# After each build the program lists its suites (--gtest_list_tests); CTest
# then adds a test named after each suite (only those named by ONLY, when
# given; none EXCLUDEd), which runs tests/run-gtest-suite with that suite, in
# this directory's build folder, with the PROPERTIES given (each VALUE a
# single item). A program may be given several calls, say one for the suites
# that need a resource lock and one for the rest. A failed case fails its
# suite's test; skipped cases make it skipped, and under CI failed.

set(_TESSOLIN_GTEST_SUITES_LIST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake")

function(tessolin_add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ONLY;EXCLUDE;PROPERTIES")
  list(LENGTH arg_PROPERTIES _count)
  math(EXPR _odd "${_count} % 2")
  if(_odd)
    message(FATAL_ERROR "tessolin_add_gtest_suites(${target}): PROPERTIES takes NAME VALUE pairs")
  endif()

  # Each call of a program has its own list.
  get_property(_calls GLOBAL PROPERTY _TESSOLIN_GTEST_SUITES_CALLS_${target})
  if(NOT _calls)
    set(_calls 0)
  endif()
  math(EXPR _calls "${_calls} + 1")
  set_property(GLOBAL PROPERTY _TESSOLIN_GTEST_SUITES_CALLS_${target} ${_calls})
  set(_suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${_calls}.txt")
  set(_include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${_calls}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "OUTPUT=${_suites_file}"
      -D "ONLY=${arg_ONLY}"
      -D "EXCLUDE=${arg_EXCLUDE}"
      -P "${_TESSOLIN_GTEST_SUITES_LIST_SCRIPT}"
    BYPRODUCTS "${_suites_file}"
    VERBATIM)

  set(_properties "")
  while(arg_PROPERTIES)
    list(POP_FRONT arg_PROPERTIES _name _value)
    string(APPEND _properties " ${_name} [==[${_value}]==]")
  endwhile()
  set(_runner "${CMAKE_SOURCE_DIR}/tests/run-gtest-suite")
  file(GENERATE OUTPUT "${_include_file}" CONTENT
"if(EXISTS [==[${_suites_file}]==])
  file(STRINGS [==[${_suites_file}]==] _tessolin_suites)
  foreach(_tessolin_suite IN LISTS _tessolin_suites)
    add_test(\"\${_tessolin_suite}\" [==[${_runner}]==] [==[$<TARGET_FILE:${target}>]==] \"\${_tessolin_suite}\")
    set_tests_properties(\"\${_tessolin_suite}\" PROPERTIES
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] SKIP_RETURN_CODE 77${_properties})
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
endfunction()
