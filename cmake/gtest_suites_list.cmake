# Writes the GoogleTest suites of PROGRAM, one per line, to OUTPUT: those
# named in ONLY when it is given, leaving out those named in EXCLUDE. Run
# after each build of a test program; see gtest_suites.cmake.
#
#   cmake -D PROGRAM=... -D OUTPUT=... [-D ONLY=A;B] [-D EXCLUDE=C;D] -P gtest_suites_list.cmake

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
set(_all "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    if((NOT ONLY OR _suite IN_LIST ONLY) AND NOT _suite IN_LIST EXCLUDE)
      list(APPEND _suites "${_suite}")
    endif()
    list(APPEND _all "${_suite}")
  endif()
endforeach()
# A suite named here but gone from the program would otherwise vanish unseen.
foreach(_named IN LISTS ONLY EXCLUDE)
  if(NOT _named IN_LIST _all)
    message(FATAL_ERROR "${PROGRAM} has no test suite ${_named}")
  endif()
endforeach()
if(NOT _suites)
  message(FATAL_ERROR "${PROGRAM} lists no test suite to run here:\n${_listing}")
endif()
list(JOIN _suites "\n" _text)
file(WRITE "${OUTPUT}.new" "${_text}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
