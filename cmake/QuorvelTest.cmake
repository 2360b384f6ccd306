# Test programs: GoogleTest executables whose cases CTest lists one by one, and the list of
# programs by label that scripts building only some of them read (<build>/test_programs.txt).
include(GoogleTest)

# quorvel_add_test(name SOURCES a_test.cpp ... LIBS lib ... LABELS label ... [TIMEOUT s] [ENV K=V ...]
#                  [FILTER gtest-filter] [ONE_PROCESS])
# One GoogleTest executable; CTest lists each of its cases as name.Suite.Case. TIMEOUT bounds
# each case; FILTER keeps only the cases it matches (quorvel_add_test_cases lists the others).
# ONE_PROCESS runs every case in one process, listed as the one test `name`, for a suite whose
# set-up is too dear to repeat for each case.
function(quorvel_add_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "TIMEOUT;FILTER" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT QUORVEL_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main quorvel_warnings Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name} $<$<BOOL:${ARG_FILTER}>:--gtest_filter=${ARG_FILTER}>)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENV}")
  else()
    quorvel_add_test_cases(${name} PROGRAM ${name} FILTER "${ARG_FILTER}" LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT}
      ENV ${ARG_ENV})
  endif()
  list(JOIN ARG_LABELS " " labels)
  set_property(GLOBAL APPEND PROPERTY QUORVEL_TEST_PROGRAMS "${name} ${labels}")
endfunction()

# quorvel_add_test_cases(name PROGRAM test-program [FILTER gtest-filter] LABELS label ... [TIMEOUT s]
#                        [ENV K=V ...])
# The cases of a test program that FILTER matches, listed as name.Suite.Case with their own
# labels, time-out and environment. The cases are found when CTest starts (not at build time),
# so that sanitized and cross builds list what they built.
function(quorvel_add_test_cases name)
  cmake_parse_arguments(ARG "" "PROGRAM;FILTER;TIMEOUT" "LABELS;ENV" ${ARGN})
  if(NOT TARGET ${ARG_PROGRAM})
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${ARG_PROGRAM} TEST_PREFIX ${name}. TEST_LIST ${name}_cases TEST_FILTER "${ARG_FILTER}"
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # Set by a script of their own: the PROPERTIES of the discovery split list values.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_properties.cmake)
  file(WRITE ${script} "if(${name}_cases)\n"
    "  set_tests_properties(\${${name}_cases} PROPERTIES LABELS [==[${ARG_LABELS}]==] TIMEOUT ${ARG_TIMEOUT}\n"
    "    ENVIRONMENT [==[${ARG_ENV}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# One line per test program: its name, then its labels.
function(quorvel_write_test_programs)
  get_property(programs GLOBAL PROPERTY QUORVEL_TEST_PROGRAMS)
  list(JOIN programs "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/test_programs.txt "${lines}\n")
endfunction()
cmake_language(DEFER CALL quorvel_write_test_programs)
