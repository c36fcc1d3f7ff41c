add_library(tamsel_warnings INTERFACE)
target_compile_options(tamsel_warnings INTERFACE -Wall -Wextra -Wpedantic
  # GCC follows Asio's coroutine frame allocator through inlining and takes its recycling
  # allocate/deallocate pair for a mismatched new and delete.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

function(tamsel_target_defaults target)
  target_link_libraries(${target} PRIVATE tamsel_warnings)
endfunction()
