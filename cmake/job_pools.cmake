# Linking a sanitizer build of a test program takes much of the memory a compile job does; with
# Ninja at most two links run at once, whatever the job count.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tamsel_link=2)
set(CMAKE_JOB_POOL_LINK tamsel_link)
