# Keeps recgen's own record of what `cmake --install` put in place, apart
# from install_manifest.txt, which cpack rewrites with a package's paths:
# the folders that did not exist before, and each file, written down just
# before it is put in place so that a failed install can still be undone.
# Run by the install first with recgen_next empty (the folders), then with
# recgen_next naming each file; cmake/uninstall.cmake undoes what it records.
set(destdir "$ENV{DESTDIR}")
# cpack stages a package through the same install: that is not one to undo.
if(destdir MATCHES "/_CPack_Packages/")
  return()
endif()
# A relative prefix is taken from the folder `cmake --install` runs in, as
# the install itself takes it (script mode's source folder is that folder),
# so that uninstall, which runs elsewhere, finds the same paths.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(lines "")
if(recgen_next STREQUAL "")
  set(newdirs "")
  foreach(d IN LISTS recgen_dirs)
    if(NOT IS_ABSOLUTE "${d}")
      set(d "${prefix}/${d}")
    endif()
    set(p "${destdir}${d}")
    while(NOT EXISTS "${p}" AND NOT p STREQUAL "/" AND NOT p STREQUAL "")
      list(APPEND newdirs "${p}")
      get_filename_component(p "${p}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES newdirs)
  foreach(d IN LISTS newdirs)
    string(APPEND lines "dir\t${destdir}\t${d}\n")
  endforeach()
else()
  # Like the manifest's, the path leaves DESTDIR out.
  set(f "${recgen_next}")
  if(NOT IS_ABSOLUTE "${f}")
    set(f "${prefix}/${f}")
  endif()
  # A folder where the file goes would take the file inside it, and the
  # install would seem to have put it in place.
  if(IS_DIRECTORY "${destdir}${f}")
    message(FATAL_ERROR "${destdir}${f} is a folder: the file of that name cannot be installed there; "
                        "move the folder away or choose another prefix")
  endif()
  string(APPEND lines "file\t${destdir}\t${f}\n")
endif()
if(NOT lines STREQUAL "")
  file(APPEND "${recgen_record}" "${lines}")
endif()
