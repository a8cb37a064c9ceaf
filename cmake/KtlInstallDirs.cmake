# Where `cmake --install` puts each part. On Linux these are the GNU folders (with prefix /usr on
# Debian the library goes to lib/<multiarch>); on Windows the install tree is the zip's one
# folder: the DLL beside the programs, which is where Windows looks for it.
#   KTL_INSTALL_BINDIR, KTL_INSTALL_LIBDIR, KTL_INSTALL_INCLUDEDIR  programs, library, header root
#   KTL_INSTALL_SAMPLEDIR  the sample reference set, its key and workloads
#   KTL_INSTALL_DOCDIR     README and copyright; KTL_INSTALL_MANDIR  man pages (not on Windows)
#   KTL_INSTALL_CMAKEDIR, KTL_INSTALL_PKGCONFIGDIR  the files hosts find the library with
#   KTL_INSTALLED_PLUGIN   the library as ktl finds it, relative to ktl's own folder
include(GNUInstallDirs)

if(WIN32)
  set(KTL_INSTALL_BINDIR .)
  set(KTL_INSTALL_LIBDIR .)
  set(KTL_INSTALL_INCLUDEDIR include)
  set(KTL_INSTALL_SAMPLEDIR sample)
  set(KTL_INSTALL_DOCDIR .)
  set(KTL_INSTALLED_PLUGIN "")
else()
  set(KTL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(KTL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(KTL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(KTL_INSTALL_SAMPLEDIR ${CMAKE_INSTALL_DATADIR}/ktl1920/sample)
  set(KTL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/ktl1920)
  set(KTL_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR})
  # The relative path survives `cmake --install --prefix` and unpacking a package elsewhere.
  file(RELATIVE_PATH _ktl_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(APPLE)
    set(KTL_INSTALLED_PLUGIN "${_ktl_bin_to_lib}/libktl1920.1.dylib")
  else()
    set(KTL_INSTALLED_PLUGIN "${_ktl_bin_to_lib}/libktl1920.so.${PROJECT_VERSION_MAJOR}")
  endif()
endif()
set(KTL_INSTALL_CMAKEDIR ${KTL_INSTALL_LIBDIR}/cmake/ktl1920)
set(KTL_INSTALL_PKGCONFIGDIR ${KTL_INSTALL_LIBDIR}/pkgconfig)
