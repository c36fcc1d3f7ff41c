# ccache when installed, unless the caller gave a compiler launcher of its own. The application's
# precompiled headers are cached only with this sloppiness: ccache cannot see which of the
# time macros or of the definitions a precompiled header used.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    "${CMAKE_COMMAND}" -E env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
endif()
