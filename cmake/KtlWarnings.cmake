# ktl_warnings(target): the project's warning set, as errors under KTL_WERROR.
function(ktl_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KTL_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wundef
      $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Woverloaded-virtual>
      $<$<BOOL:${KTL_WERROR}>:-Werror>)
  endif()
endfunction()
