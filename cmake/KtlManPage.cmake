# Writes a tool's man page with help2man from its own --help: the page's description is the
# tool's usage text, a COMMANDS section holds each command's --help in full, and the written
# sections of docs/man/<tool>.h2m (name line, environment, files, examples, see also) follow,
# with @SAMPLE_DIR@ and @INSTALLED_PLUGIN@ replaced by this build's install locations.
#   cmake -DHELP2MAN=<help2man> -DTOOL=<program> -DNAME=<tool> -DCOMMANDS=<a;b;...>
#         -DVERSION=<x.y.z> -DWRITTEN=<tool.h2m> -DSAMPLE_DIR=<dir> -DINSTALLED_PLUGIN=<path>
#         -DOUT=<page.1> -P KtlManPage.cmake
foreach(var HELP2MAN TOOL NAME COMMANDS VERSION WRITTEN SAMPLE_DIR INSTALLED_PLUGIN OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KtlManPage.cmake: -D${var}=... is required")
  endif()
endforeach()

# Text shown as it is: roff's escape character doubled, and a line that starts with a control
# character kept from being read as a request.
function(roff_literal out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include_text "[COMMANDS]\n")
foreach(command IN LISTS COMMANDS)
  execute_process(COMMAND ${TOOL} ${command} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${NAME} ${command} --help failed (${status})")
  endif()
  string(REGEX REPLACE "\n+$" "" help "${help}")
  roff_literal(help "${help}")
  string(APPEND include_text ".SS \"${NAME} ${command}\"\n.nf\n${help}\n.fi\n")
endforeach()
file(READ ${WRITTEN} written)
string(CONFIGURE "${written}" written @ONLY)
string(APPEND include_text "\n${written}")

get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(include_file ${OUT}.h2m)
file(WRITE ${include_file} "${include_text}")
# No --version to ask: ktl-ref has none, and both carry the project's version.
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
                        --include=${include_file} --output=${OUT} ${TOOL}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${TOOL} (${status})")
endif()
