add_library(tamsel_warnings INTERFACE)
target_compile_options(tamsel_warnings INTERFACE -Wall -Wextra -Wpedantic
  # GCC follows Asio's coroutine frame allocator through inlining and takes its recycling
  # allocate/deallocate pair for a mismatched new and delete.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
  # In a unity build every source is included into another, so GCC takes each for a header
  # and warns of its file-local types as it would of a header's.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:${CMAKE_UNITY_BUILD}>>:-Wno-subobject-linkage>)

function(tamsel_target_defaults target)
  target_link_libraries(${target} PRIVATE tamsel_warnings)
endfunction()

# Compile options for the code that only checks the program: the tests, the servers they run
# against and the benchmarks. The CI build gives -O0 here, which compiles this code in about two
# thirds of the time -O1 takes and keeps every sanitizer check; the engine and the application
# stay at the build's own level.
set(TAMSEL_TEST_CODE_OPTIONS "" CACHE STRING
  "Compile options for the tests, the test and development servers and the benchmarks")

function(tamsel_test_code target)
  tamsel_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${TAMSEL_TEST_CODE_OPTIONS})
endfunction()
