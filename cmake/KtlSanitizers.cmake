# KTL_SANITIZE applies to every target of the build, so that nothing links uninstrumented code.

# Fuzz targets built by clang run under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, and everything they link carries coverage instrumentation.
set(KTL_FUZZ_WITH_LIBFUZZER OFF)
if(KTL_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KTL_FUZZ_WITH_LIBFUZZER ON)
  if(NOT KTL_SANITIZE)
    set(KTL_SANITIZE "address;undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link
                      -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/fuzz_coverage_ignorelist.txt)
endif()

if(KTL_SANITIZE)
  string(REPLACE ";" "," _ktl_sanitizers "${KTL_SANITIZE}")
  add_compile_options(-fsanitize=${_ktl_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_ktl_sanitizers})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND "undefined" IN_LIST KTL_SANITIZE)
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan_ignorelist.txt)
  endif()
endif()

# clang links the sanitizer and coverage runtimes into programs only: a shared library built
# under them keeps undefined references that the program loading it resolves.
set(KTL_RUNTIME_IN_PROGRAMS OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (KTL_SANITIZE OR KTL_FUZZ_WITH_LIBFUZZER))
  set(KTL_RUNTIME_IN_PROGRAMS ON)
endif()
