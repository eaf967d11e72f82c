# Keeps recgen's own record of what `cmake --install` put in place, apart
# from install_manifest.txt, which cpack rewrites with a package's paths:
# the files, and the folders that did not exist before. Run by the install
# twice, first with recgen_phase "begin", last with "end";
# cmake/uninstall.cmake undoes what it records.
set(destdir "$ENV{DESTDIR}")
# cpack stages a package through the same install: that is not one to undo.
if(destdir MATCHES "/_CPack_Packages/")
  return()
endif()
if(recgen_phase STREQUAL "begin")
  set(recgen_newdirs "")
  foreach(d IN LISTS recgen_dirs)
    if(NOT IS_ABSOLUTE "${d}")
      set(d "${CMAKE_INSTALL_PREFIX}/${d}")
    endif()
    set(p "${destdir}${d}")
    while(NOT EXISTS "${p}" AND NOT p STREQUAL "/" AND NOT p STREQUAL "")
      list(APPEND recgen_newdirs "${p}")
      get_filename_component(p "${p}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES recgen_newdirs)
else()
  # The manifest's paths leave DESTDIR out, as install's own do.
  set(lines "")
  foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND lines "file\t${destdir}\t${f}\n")
  endforeach()
  foreach(d IN LISTS recgen_newdirs)
    string(APPEND lines "dir\t${destdir}\t${d}\n")
  endforeach()
  file(APPEND "${recgen_record}" "${lines}")
endif()
