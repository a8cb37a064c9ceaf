# ktl_encrypt_reference_set(<target> PLAIN_DIR <dir> OUT_DIR <dir> KEY_FILE <file>
#                           [MANIFEST <file>])
#
# Keeps a reference set as plain CSV in the repository and encrypts it at build time: the
# plain files of PLAIN_DIR named as the six reference files without ".enc" (Lists.csv, ...;
# those present) are packed by ktl-ref into OUT_DIR (Lists.csv.enc, ...) with the key in
# KEY_FILE. <target> builds them; make whatever reads them depend on it. A relative PLAIN_DIR
# or KEY_FILE is taken from the current source folder, a relative OUT_DIR from the current
# build folder. <target>_DIR is set in the caller's scope to OUT_DIR with a trailing slash,
# ready to be used as a reference folder; the target property KTL_REFERENCE_DIR holds the same.
# MANIFEST names the set's committed manifest (the encrypted files signed off), which is put
# beside the encrypted files as MANIFEST.json: encryption is deterministic, so the files the
# build makes match it exactly until a plain file changes without the set being signed off again.
function(ktl_encrypt_reference_set target)
  cmake_parse_arguments(ARG "" "PLAIN_DIR;OUT_DIR;KEY_FILE;MANIFEST" "" ${ARGN})
  if(NOT ARG_PLAIN_DIR OR NOT ARG_OUT_DIR OR NOT ARG_KEY_FILE)
    message(FATAL_ERROR "ktl_encrypt_reference_set(${target}): PLAIN_DIR, OUT_DIR and KEY_FILE are required")
  endif()
  if(NOT KTL_BUILD_TOOLS)
    message(FATAL_ERROR "ktl_encrypt_reference_set(${target}) runs ktl-ref: configure with KTL_BUILD_TOOLS=ON")
  endif()
  get_filename_component(plain_dir "${ARG_PLAIN_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(key_file "${ARG_KEY_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(out_dir "${ARG_OUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  # Adding or removing a plain file re-runs the configuration, which renews the output list.
  file(GLOB present CONFIGURE_DEPENDS "${plain_dir}/*.csv")
  set(inputs "")
  set(outputs "")
  foreach(name ValidationLists Lists RuleDefs TriggerAndRulesToHrg ServiceLineToNPoC ServiceLineToOutputCode)
    if("${plain_dir}/${name}.csv" IN_LIST present)
      list(APPEND inputs "${plain_dir}/${name}.csv")
      list(APPEND outputs "${out_dir}/${name}.csv.enc")
    endif()
  endforeach()
  if(NOT inputs)
    message(FATAL_ERROR "ktl_encrypt_reference_set(${target}): no reference files in ${plain_dir}")
  endif()

  set(manifest_commands "")
  set(stale_manifest "")
  if(ARG_MANIFEST)
    get_filename_component(manifest "${ARG_MANIFEST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${manifest}")
    list(APPEND outputs "${out_dir}/MANIFEST.json")
    set(manifest_commands COMMAND ${CMAKE_COMMAND} -E copy "${manifest}" "${out_dir}/MANIFEST.json")
    # Not left to describe the files that pack replaces.
    set(stale_manifest COMMAND ${CMAKE_COMMAND} -E rm -f "${out_dir}/MANIFEST.json")
  endif()

  add_custom_command(
    OUTPUT ${outputs}
    ${stale_manifest}
    COMMAND ktl-ref --key-file "${key_file}" pack --partial "${plain_dir}" "${out_dir}"
    ${manifest_commands}
    DEPENDS ${inputs} "${key_file}" ktl-ref
    COMMENT "Encrypting the reference set ${plain_dir}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
  set_target_properties(${target} PROPERTIES KTL_REFERENCE_DIR "${out_dir}/")
  set(${target}_DIR "${out_dir}/" PARENT_SCOPE)
endfunction()
