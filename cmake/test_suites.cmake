# One ctest entry per GoogleTest suite of a test program, so that the program starts once per
# suite rather than once per test. The suites are listed from the program after each build of
# it, so a new suite runs without configuring again.
#
#   tamsel_add_test_suites(tamsel_core_tests LABEL core)
#   tamsel_add_test_suites(tamsel_app_tests LABEL app EXCLUDE "^Bus" ENVIRONMENT A=1 B=2)
#
# EXCLUDE leaves out the suites whose names match the regular expression; ENVIRONMENT is set
# for every entry.

set(_tamsel_list_suites "${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake")

function(tamsel_add_test_suites target)
  cmake_parse_arguments(arg "" "LABEL;TIMEOUT;EXCLUDE" "ENVIRONMENT" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  # Under ThreadSanitizer the memory accesses of the uninstrumented system libraries are left
  # out, while their locks and threads still count (cmake/tsan.supp says why).
  if(TAMSEL_TSAN)
    list(APPEND arg_ENVIRONMENT
      "TSAN_OPTIONS=ignore_noninstrumented_modules=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  endif()
  # A list cannot pass through one -D argument: "|" stands for its separator on the way.
  list(JOIN arg_ENVIRONMENT "|" environment)
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "OUTPUT=${suites}"
      -D "LABEL=${arg_LABEL}"
      -D "TIMEOUT=${arg_TIMEOUT}"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      -D "EXCLUDE=${arg_EXCLUDE}"
      -D "ENVIRONMENT=${environment}"
      -P "${_tamsel_list_suites}"
    BYPRODUCTS "${suites}"
    VERBATIM)
  file(WRITE "${include}"
    "if(EXISTS \"${suites}\")\n"
    "  include(\"${suites}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
