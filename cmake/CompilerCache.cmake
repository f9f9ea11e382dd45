# Every compilation goes through ccache when it is installed (scripts/setup
# installs it), so that a build of sources compiled before, in this folder
# or in another clone, compiles only what changed. Without ccache the
# compilers run as they are.
#
# A clone elsewhere gives every compiler call other absolute paths: ccache
# rewrites those under the source folder (its base directory) to relative
# ones, and does not hash the build folder, which the debug information's
# compilation folder would otherwise add. This ccache (4.7) takes its
# settings only from the environment, hence `env`. The cache itself stays
# the user's own (~/.cache/ccache), shared by every clone and build.
#
# Sets PELORYX_COMPILER_LAUNCHER (empty without ccache) for the compiler
# calls the build makes itself, as the Windows build's host tools.

option(PELORYX_CCACHE "Compile through ccache when it is installed" ON)
set(PELORYX_COMPILER_LAUNCHER "")
if(PELORYX_CCACHE)
  # Looked up again at every configure, so that a machine without it (or
  # after its removal) builds all the same.
  find_program(PELORYX_CCACHE_PROGRAM ccache NO_CACHE)
  find_program(PELORYX_ENV_PROGRAM env NO_CACHE)
  if(PELORYX_CCACHE_PROGRAM AND PELORYX_ENV_PROGRAM)
    set(PELORYX_COMPILER_LAUNCHER ${PELORYX_ENV_PROGRAM} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=true ${PELORYX_CCACHE_PROGRAM})
    # A launcher given on the command line is kept.
    foreach(language C CXX)
      if(NOT CMAKE_${language}_COMPILER_LAUNCHER)
        set(CMAKE_${language}_COMPILER_LAUNCHER ${PELORYX_COMPILER_LAUNCHER})
      endif()
    endforeach()
  endif()
endif()
