# qx_add_test(NAME LABEL <subsystem> [more labels...] [TIMEOUT s] SOURCES ... LIBS ...)
# One GoogleTest executable per test file group; every discovered case carries the given
# labels and a timeout. The first label is the subsystem; the label `threads` marks the tests
# that run code on more than one thread (the audio thread above all), which `make test` also
# runs under ThreadSanitizer. The target `threads_tests` builds just those.
find_package(GTest REQUIRED)
include(GoogleTest)

if(NOT TARGET threads_tests)
  add_custom_target(threads_tests)
endif()

function(qx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABEL;SOURCES;LIBS" ${ARGN})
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
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0"
    DISCOVERY_TIMEOUT 120)
  # A list of labels does not survive the discovery step's command line, so further labels are
  # set by a file that CTest reads after the discovered tests (it lists them in ${name}_TESTS).
  # Likewise a list-valued environment. The program keeps its score table under
  # XDG_DATA_HOME; tests keep theirs out of the user's.
  set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${environment_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data-home\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_file}")
  list(LENGTH T_LABEL label_count)
  if(label_count GREATER 1)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABEL}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
