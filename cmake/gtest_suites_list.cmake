# Writes the GoogleTest suites of PROGRAM, one per line, to OUTPUT, leaving
# out those named in EXCLUDE. Run after each build of a test program; see
# gtest_suites.cmake.
#
#   cmake -D PROGRAM=... -D OUTPUT=... [-D EXCLUDE=A;B] -P gtest_suites_list.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result TIMEOUT 60)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} could not list its tests (${_result}):\n${_listing}${_errors}")
endif()

# A suite's line starts in the first column and ends its name with a dot (a
# typed suite adds "  # TypeParam = ..."); its cases follow, indented.
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suites "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    if(NOT _suite IN_LIST EXCLUDE)
      list(APPEND _suites "${_suite}")
    endif()
  endif()
endforeach()
if(NOT _suites)
  message(FATAL_ERROR "${PROGRAM} lists no test suite:\n${_listing}")
endif()
list(JOIN _suites "\n" _text)
file(WRITE "${OUTPUT}.new" "${_text}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
