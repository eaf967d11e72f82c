# Keeps recgen's own record of what `cmake --install` put in place, apart
# from install_manifest.txt, which cpack rewrites with a package's paths:
# each file, and first the folders that the file's install will create,
# written down just before it is put in place, so that a failed install can
# still be undone and no folder is recorded that this install never made.
# Run by the install with recgen_next naming each file in turn;
# cmake/uninstall.cmake undoes what it records.
set(destdir "$ENV{DESTDIR}")
# cpack stages a package through the same install: that is not one to undo.
if(destdir MATCHES "/_CPack_Packages/")
  return()
endif()
# A relative prefix or DESTDIR is taken from the folder `cmake --install`
# runs in, as the install itself takes it (script mode's source folder is
# that folder), so that uninstall, which runs elsewhere, finds the same
# paths.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(NOT destdir STREQUAL "" AND NOT IS_ABSOLUTE "${destdir}")
  get_filename_component(destdir "${destdir}" ABSOLUTE)
endif()
# Like the manifest's, a file's path leaves DESTDIR out; a folder's is
# where it is.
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
set(newdirs "")
get_filename_component(d "${f}" DIRECTORY)
while(NOT EXISTS "${destdir}${d}" AND NOT d STREQUAL "/" AND NOT d STREQUAL "")
  list(PREPEND newdirs "dir\t${destdir}\t${destdir}${d}\n")
  get_filename_component(d "${d}" DIRECTORY)
endwhile()
string(JOIN "" lines ${newdirs})
file(APPEND "${recgen_record}" "${lines}file\t${destdir}\t${f}\n")
