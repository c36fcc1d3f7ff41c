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

# Compile options for the sources where the time to compile matters more than the speed of what
# comes out: the tests, the servers they run against, the screenshot program, the benchmarks, and
# the engine's stream sources (the heaviest of all to compile). The CI build gives -O0 here, which
# compiles them in about two thirds of the time -O1 takes and keeps every sanitizer check; the
# rest of the engine and the application stay at the build's own level.
set(TAMSEL_QUICK_COMPILE_OPTIONS "" CACHE STRING
  "Compile options for the tests, their servers, the screenshots, the benchmarks and the engine's streams")

function(tamsel_quick_compile target)
  tamsel_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${TAMSEL_QUICK_COMPILE_OPTIONS})
endfunction()

# A benchmark's own code is never instrumented: a sanitized measurement measures nothing, and a
# sanitizer build only needs the benchmarks to compile and link. The libraries it calls stay as
# built.
function(tamsel_bench_code target)
  tamsel_quick_compile(${target})
  if(TAMSEL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
