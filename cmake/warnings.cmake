add_library(tamsel_warnings INTERFACE)
target_compile_options(tamsel_warnings INTERFACE -Wall -Wextra -Wpedantic)

function(tamsel_target_defaults target)
  target_link_libraries(${target} PRIVATE tamsel_warnings)
endfunction()
