# What `cmake --install` adds beyond the targets' own rules, and the packages `cpack` makes:
#   Linux    the sample set, man pages, the CMake package and ktl1920.pc, the Debian doc files;
#            cpack -G DEB gives ktl1920_<version>_amd64.deb
#   Windows  the sample set and the README's Windows notes beside the DLL and the programs;
#            cpack -G ZIP gives ktl1920-<version>-win64.zip
# scripts/package.sh builds both and tests them (tests/install).
# Files made for the install tree go to install-files/, the packages to packages/.
set(_ktl_package_dir ${PROJECT_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${_ktl_package_dir})
set(KTL_PACKAGE_MAINTAINER "ktl1920 maintainers <ktl1920@example.org>" CACHE STRING
    "The Maintainer of the Debian package and of its changelog entry")

# --- The sample: what a user needs to run it, ready to use as it is installed ---
# The six encrypted files (the folder is a reference folder) with the manifest that signs them
# off, the sample's public key and the two workloads. The plain CSV stays in the source tree:
# `ktl-ref unpack` gives it back.
if(TARGET ktl_sample_reference)
  get_target_property(_ktl_sample_ref ktl_sample_reference KTL_REFERENCE_DIR)
  set(_ktl_sample_files "")
  foreach(name ValidationLists Lists RuleDefs TriggerAndRulesToHrg ServiceLineToNPoC
               ServiceLineToOutputCode)
    list(APPEND _ktl_sample_files ${_ktl_sample_ref}${name}.csv.enc)
  endforeach()
  list(APPEND _ktl_sample_files ${_ktl_sample_ref}MANIFEST.json)
  set(_ktl_sample_src ${PROJECT_SOURCE_DIR}/data/sample)
  install(FILES ${_ktl_sample_files} ${_ktl_sample_src}/sample.key
                ${_ktl_sample_src}/spells.jsonl ${_ktl_sample_src}/episodes.csv
          DESTINATION ${KTL_INSTALL_SAMPLEDIR})
endif()

find_program(KTL_GZIP gzip)
# ktl_gzip_for_install(<out-var> <file>): <file>.gz, made at build time as Debian wants it
# (best compression, no name or time stamp inside).
function(ktl_gzip_for_install out file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${KTL_GZIP} -9nkf ${file}
    DEPENDS ${file}
    VERBATIM)
  set(${out} ${file}.gz PARENT_SCOPE)
endfunction()

if(WIN32)
  # --- Windows: the project's page on the DLL, beside it ---
  set(_ktl_windows_page ${PROJECT_SOURCE_DIR}/docs/windows.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ktl_windows_page})
  file(READ ${_ktl_windows_page} _ktl_page)
  # The page without its title line.
  string(FIND "${_ktl_page}" "\n" _ktl_start)
  math(EXPR _ktl_start "${_ktl_start} + 1")
  string(SUBSTRING "${_ktl_page}" ${_ktl_start} -1 _ktl_notes)
  string(STRIP "${_ktl_notes}" _ktl_notes)
  string(PREPEND _ktl_notes "## The Windows DLL\n\n")
  string(APPEND _ktl_notes "\n")
  string(PREPEND _ktl_notes
    "# ktl1920 ${PROJECT_VERSION} for 64-bit Windows\n\n"
    "This folder holds the plug-in `ktl1920.dll`, `ktl.exe` and `ktl-ref.exe` beside it,\n"
    "the header `include\\ktl1920\\plugin.h`, and the sample reference set in `sample\\`\n"
    "with its public key and two workloads. Group the sample from this folder with:\n\n"
    "```bat\n"
    "ktl.exe group --ref sample\\ --key-file sample\\sample.key sample\\spells.jsonl -o responses.jsonl\n"
    "```\n\n"
    "The notes below are the project's page on the Windows DLL.\n\n")
  file(WRITE ${_ktl_package_dir}/README-Windows.md.new "${_ktl_notes}")
  file(COPY_FILE ${_ktl_package_dir}/README-Windows.md.new ${_ktl_package_dir}/README-Windows.md
       ONLY_IF_DIFFERENT)
  install(FILES ${_ktl_package_dir}/README-Windows.md DESTINATION ${KTL_INSTALL_DOCDIR})
else()
  # --- For hosts: find_package(ktl1920 CONFIG) gives ktl1920::ktl1920; and ktl1920.pc ---
  include(CMakePackageConfigHelpers)
  install(EXPORT ktl1920Targets NAMESPACE ktl1920:: DESTINATION ${KTL_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ktl1920Config.cmake.in
    ${_ktl_package_dir}/ktl1920Config.cmake INSTALL_DESTINATION ${KTL_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${_ktl_package_dir}/ktl1920ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${_ktl_package_dir}/ktl1920Config.cmake
                ${_ktl_package_dir}/ktl1920ConfigVersion.cmake
          DESTINATION ${KTL_INSTALL_CMAKEDIR})
  # The .pc finds the prefix from its own place, so it holds wherever the tree is installed
  # or unpacked.
  file(RELATIVE_PATH KTL_PC_TO_PREFIX /prefix/${KTL_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" KTL_PC_TO_PREFIX "${KTL_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ktl1920.pc.in ${_ktl_package_dir}/ktl1920.pc @ONLY)
  install(FILES ${_ktl_package_dir}/ktl1920.pc DESTINATION ${KTL_INSTALL_PKGCONFIGDIR})

  # --- Man pages ktl(1) and ktl-ref(1), made from the programs' own --help ---
  # Made at build time, so they can never disagree with the programs they describe.
  find_program(KTL_HELP2MAN help2man)
  set(_ktl_man_pages "")
  if(KTL_HELP2MAN AND KTL_GZIP)
    foreach(tool ktl ktl-ref)
      if(NOT TARGET ${tool})
        continue()
      endif()
      if(tool STREQUAL ktl)
        set(_commands "info;schema;check;group;report;explain;impact")
        if(TARGET ktl_serve)
          list(APPEND _commands serve)
        endif()
      else()
        set(_commands "encrypt;decrypt;pack;unpack;manifest;check;diff")
      endif()
      set(_page ${_ktl_package_dir}/man/${tool}.1)
      set(_written ${PROJECT_SOURCE_DIR}/docs/man/${tool}.h2m)
      add_custom_command(OUTPUT ${_page}
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${KTL_HELP2MAN} -DTOOL=$<TARGET_FILE:${tool}>
                -DNAME=${tool} "-DCOMMANDS=${_commands}" -DVERSION=${PROJECT_VERSION}
                -DWRITTEN=${_written} -DOUT=${_page}
                -DSAMPLE_DIR=${CMAKE_INSTALL_FULL_DATADIR}/ktl1920/sample
                -DINSTALLED_PLUGIN=${KTL_INSTALLED_PLUGIN}
                -P ${PROJECT_SOURCE_DIR}/cmake/KtlManPage.cmake
        DEPENDS ${tool} ${_written} ${PROJECT_SOURCE_DIR}/cmake/KtlManPage.cmake
        COMMENT "Writing the man page ${tool}(1)"
        VERBATIM)
      ktl_gzip_for_install(_gz ${_page})
      list(APPEND _ktl_man_pages ${_gz})
    endforeach()
    if(_ktl_man_pages)
      add_custom_target(ktl_man_pages ALL DEPENDS ${_ktl_man_pages})
      install(FILES ${_ktl_man_pages} DESTINATION ${KTL_INSTALL_MANDIR}/man1)
    endif()
  elseif(KTL_BUILD_TOOLS)
    message(WARNING "help2man or gzip not found: no man pages (scripts/setup.sh --all installs them)")
  endif()

  # --- Debian's doc files: copyright and the changelog ---
  string(TIMESTAMP KTL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${_ktl_package_dir}/changelog
                 @ONLY)
  if(KTL_GZIP)
    ktl_gzip_for_install(_changelog ${_ktl_package_dir}/changelog)
    add_custom_target(ktl_changelog ALL DEPENDS ${_changelog})
    install(FILES ${_changelog} ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
                  ${PROJECT_SOURCE_DIR}/README.md
            DESTINATION ${KTL_INSTALL_DOCDIR})
  endif()

  # --- ktl serve as a system service: its unit, its settings (a conffile) and its page ---
  if(TARGET ktl_serve)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/ktl1920-serve.service
            DESTINATION lib/systemd/system)
    # /etc/default beside a /usr prefix (the package, whether staged as <root>/usr or under
    # DESTDIR), else inside the prefix: an install into a folder never writes to the system's.
    install(CODE "
      set(_ktl_etc \"\${CMAKE_INSTALL_PREFIX}/etc/default\")
      if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
        get_filename_component(_ktl_etc \"\${CMAKE_INSTALL_PREFIX}/../etc/default\" ABSOLUTE)
      endif()
      file(INSTALL \"${PROJECT_SOURCE_DIR}/cmake/debian/ktl1920-serve.default\"
           DESTINATION \"\${_ktl_etc}\" RENAME ktl1920-serve)")
    install(FILES ${PROJECT_SOURCE_DIR}/docs/serve.md ${PROJECT_SOURCE_DIR}/docs/serve.openapi.yaml
            DESTINATION ${KTL_INSTALL_DOCDIR})
  endif()

  # --- The Python package, when the tree builds one: into Debian's module path ---
  if(TARGET ktl1920_python)
    set(KTL_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
        "Where the Python package is installed, under the prefix")
    install(TARGETS ktl1920_python LIBRARY DESTINATION ${KTL_INSTALL_PYTHONDIR}/ktl1920)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/ktl1920/
            DESTINATION ${KTL_INSTALL_PYTHONDIR}/ktl1920 FILES_MATCHING PATTERN "*.py"
            PATTERN "py.typed")
  endif()
endif()

# --- CPack ---
set(CPACK_PACKAGE_NAME ktl1920)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ktl1920")
set(CPACK_PACKAGE_CONTACT "${KTL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grouping plug-in for hospital activity")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ktl1920-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET ktl1920_python)
    # The compiled module is built for one Python; pandas, numpy and Dask are what its frame
    # and cluster functions import.
    math(EXPR _ktl_python_next "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${_ktl_python_next})")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-pandas, python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-tqdm")
  endif()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The library is in the loader's folders: dpkg renews the loader's cache through libc's
  # ldconfig trigger (CPack's own postinst and postrm also call ldconfig).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  if(TARGET ktl_serve)
    # The service's settings are the administrator's: kept on upgrade.
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/conffiles)
  endif()
  # CPack puts the summary first and indents these lines as the extended description.
  set(CPACK_PACKAGE_DESCRIPTION
      "A shared library that a host loads, prepares once with a folder of\n"
      "encrypted reference files and then calls once per spell with a JSON\n"
      "request, answering with a JSON response in a buffer the host owns.\n"
      "\n"
      "The package holds the library and its header, the CMake and pkg-config\n"
      "files hosts find it with, ktl (groups JSON requests or episode extracts),\n"
      "ktl-ref (the reference-file tool) and a sample reference set.")
  string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
endif()
include(CPack)
