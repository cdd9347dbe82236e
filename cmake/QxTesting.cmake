# qx_add_test(NAME LABEL <subsystem> [more labels...] [TIMEOUT s]
#             [RESOURCE_LOCK <resource> [LOCKED <regex>]] SOURCES ... LIBS ...)
# One GoogleTest executable per test file group; every discovered case carries the given
# labels and a timeout. The first label is the subsystem; the label `threads` marks the tests
# that run code on more than one thread (the audio thread above all), which `make test` also
# runs under ThreadSanitizer. The target `threads_tests` builds just those.
# RESOURCE_LOCK keeps the cases whose names match LOCKED (all when it is not given) from
# running at the same time as any other case that locks the same resource: tests that start
# a JACK server and keep real time lock "jack-server", so that `ctest -j` never runs two
# servers against each other on a small machine.
find_package(GTest REQUIRED)
include(GoogleTest)

# What every test and the programs it starts run with. The leak checker's known leaks of
# system libraries are suppressed. AddressSanitizer's own tracking of dynamic TLS is off: this
# toolchain's runtime guesses a TLS block's bounds from the bytes before it, and where the
# heap's layout puts a block at the wrong offset (it moves with the environment's strings), the
# leak checker at exit reads a wild range and dies. Off, the checker scans less: it can only
# report more, never hide a leak.
set(QX_TEST_LSAN_OPTIONS "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
set(QX_TEST_ASAN_OPTIONS "ASAN_OPTIONS=intercept_tls_get_addr=0")

if(NOT TARGET threads_tests)
  add_custom_target(threads_tests)
endif()

function(qx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK;LOCKED" "LABEL;SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "qx_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if("threads" IN_LIST T_LABEL)
    add_dependencies(threads_tests ${name})
  endif()
  list(GET T_LABEL 0 subsystem)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${subsystem} TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${QX_TEST_LSAN_OPTIONS}"
    DISCOVERY_TIMEOUT 120)
  # A list of labels does not survive the discovery step's command line, so further labels are
  # set by a file that CTest reads after the discovered tests (it lists them in ${name}_TESTS).
  # Likewise a list-valued environment. The program keeps its score table under
  # XDG_DATA_HOME; tests keep theirs out of the user's.
  set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${environment_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${QX_TEST_LSAN_OPTIONS};${QX_TEST_ASAN_OPTIONS};XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data-home;XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-config-home\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_file}")
  list(LENGTH T_LABEL label_count)
  if(label_count GREATER 1)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABEL}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
  # Like the labels, the lock is set on the discovered cases by a file CTest reads afterwards.
  if(T_RESOURCE_LOCK)
    if(NOT T_LOCKED)
      set(T_LOCKED ".")
    endif()
    set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_lock.cmake")
    file(WRITE "${lock_file}"
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  if(test MATCHES \"${T_LOCKED}\")\n"
      "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${T_RESOURCE_LOCK}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_file}")
  endif()
endfunction()
