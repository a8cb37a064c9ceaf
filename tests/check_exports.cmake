# Fails unless the plug-in's dynamic symbol table defines exactly the expected exports:
# the C entry points and the IProcessor class (constructors, destructors, assignment,
# vtable and type information).
#   cmake -DNM=<nm> -DLIBRARY=<libktl1920.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(expected
  CS_Description CS_GetSchema CS_PluginName CS_Prepare CS_PrepareReport CS_Process CS_ProcessTrace
  CS_ProtocolFormat CS_VersionMjr CS_VersionMnr GetPlugin GetVersion Info
  _ZN10IProcessorC1ERKS_ _ZN10IProcessorC1Ev _ZN10IProcessorC2ERKS_ _ZN10IProcessorC2Ev
  _ZN10IProcessorD0Ev _ZN10IProcessorD1Ev _ZN10IProcessorD2Ev _ZN10IProcessoraSERKS_
  _ZTI10IProcessor _ZTS10IProcessor _ZTV10IProcessor)

string(REPLACE "\n" ";" lines "${listing}")
set(found)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  message(FATAL_ERROR "unexpected exports: ${extra}\nmissing exports: ${missing}")
endif()
