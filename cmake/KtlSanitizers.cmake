# KTL_SANITIZE applies to every target of the build, so that nothing links uninstrumented code.
if(KTL_SANITIZE)
  string(REPLACE ";" "," _ktl_sanitizers "${KTL_SANITIZE}")
  add_compile_options(-fsanitize=${_ktl_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_ktl_sanitizers})
endif()
