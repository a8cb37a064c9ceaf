# Cross build for 64-bit Windows with Debian's MinGW-w64 (packages mingw-w64, wine64):
#   cmake -S . -B build/mingw --toolchain cmake/toolchain-mingw64.cmake
# The DLL and the executables link libgcc, libstdc++ and winpthread statically, so they need
# nothing at run time beyond the DLLs that Windows itself ships. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ktl_mingw x86_64-w64-mingw32)
# The posix thread model gives std::thread and std::mutex; the win32 one does not (GCC 12).
foreach(_lang C CXX)
  if(_lang STREQUAL C)
    set(_driver gcc)
  else()
    set(_driver g++)
  endif()
  find_program(_ktl_${_lang}_compiler NAMES ${_ktl_mingw}-${_driver}-posix ${_ktl_mingw}-${_driver}
               NO_CACHE)
  if(NOT _ktl_${_lang}_compiler)
    message(FATAL_ERROR "${_ktl_mingw}-${_driver} not found: run scripts/setup.sh --all")
  endif()
  set(CMAKE_${_lang}_COMPILER ${_ktl_${_lang}_compiler})
endforeach()
set(CMAKE_RC_COMPILER ${_ktl_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_ktl_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: no libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Boost and RapidJSON are header-only and the same for every target, but the host's include
# directory cannot be searched whole: it holds the host C library's headers. A staging
# directory holds links to just those two trees and becomes one more root for find_*.
# The links are made in the top-level build tree only, not in CMake's try-compile trees.
get_property(_ktl_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _ktl_in_try_compile)
  set(_ktl_staging ${CMAKE_BINARY_DIR}/header-only-deps)
  file(MAKE_DIRECTORY ${_ktl_staging}/include)
  foreach(_tree boost rapidjson)
    set(_target "")
    foreach(_dir ${KTL_HEADER_ONLY_INCLUDE_DIR} /usr/local/include /usr/include)
      if(IS_DIRECTORY ${_dir}/${_tree})
        set(_target ${_dir}/${_tree})
        break()
      endif()
    endforeach()
    if(NOT _target)
      message(FATAL_ERROR "${_tree} headers not found: run scripts/setup.sh "
                          "(or set KTL_HEADER_ONLY_INCLUDE_DIR to their parent directory)")
    endif()
    if(NOT EXISTS ${_ktl_staging}/include/${_tree})
      file(CREATE_LINK ${_target} ${_ktl_staging}/include/${_tree} SYMBOLIC)
    endif()
  endforeach()
  list(APPEND CMAKE_FIND_ROOT_PATH ${_ktl_staging})
  # FindBoost's own search, not the host's BoostConfig.cmake (which names host paths).
  set(Boost_NO_BOOST_CMAKE ON)
  set(Boost_NO_SYSTEM_PATHS ON)
  set(BOOST_INCLUDEDIR ${_ktl_staging}/include)
endif()

# Windows programs built here (tests, and tools run at build time) run under Wine, in a prefix
# of this build tree: CMake runs them through a small wrapper that names the prefix.
find_program(KTL_WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
if(KTL_WINE_PROGRAM AND NOT _ktl_in_try_compile)
  set(KTL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(_ktl_wine_run ${CMAKE_BINARY_DIR}/wine-run)
  file(WRITE ${_ktl_wine_run}
       "#!/bin/sh\n"
       "# Runs a Windows program of this build under Wine, in the build's own prefix.\n"
       "export WINEPREFIX=\"\${WINEPREFIX:-${KTL_WINEPREFIX}}\"\n"
       "export WINEDEBUG=\"\${WINEDEBUG:--all}\"\n"
       "# No offers to install Mono or Gecko: nothing here needs them.\n"
       "export WINEDLLOVERRIDES=\"\${WINEDLLOVERRIDES:-mscoree,mshtml=}\"\n"
       "exec \"${KTL_WINE_PROGRAM}\" \"\$@\"\n")
  file(CHMOD ${_ktl_wine_run} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_ktl_wine_run})
endif()
