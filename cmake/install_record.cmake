# Keeps recgen's own record of what `cmake --install` put in place, apart
# from install_manifest.txt, which cpack rewrites with a package's paths:
# each file, and first the folders that the file's install will create,
# written down just before it is put in place, so that a failed install can
# still be undone and no folder is recorded that this install never made.
# Run by the install with recgen_next naming each file in turn;
# cmake/uninstall.cmake undoes what it records.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
set(destdir "$ENV{DESTDIR}")
# cpack stages a package through the same install: that is not one to undo.
if(destdir MATCHES "/_CPack_Packages/")
  return()
endif()
# Refused as given, before the paths are made full (which would turn a "\"
# into "/" and record another file than the one put in place), and before
# the first file goes in, so that nothing is left to undo by hand.
set(f "${recgen_next}")
if(NOT IS_ABSOLUTE "${f}")
  set(f "${CMAKE_INSTALL_PREFIX}/${f}")
endif()
recgen_unrecordable(bad "${destdir}${f}")
if(NOT bad STREQUAL "")
  message(FATAL_ERROR "Not installing to ${destdir}${f}: the path holds ${bad}, which uninstall could not "
                      "read back as one path; choose a prefix and DESTDIR without it")
endif()
# A relative prefix or DESTDIR is taken from the folder `cmake --install`
# runs in, as the install itself takes it (script mode's source folder is
# that folder), so that uninstall, which runs elsewhere, finds the same
# paths. Only a leading "/" makes a path full here: the install takes
# "~x" as a folder of that name too.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT prefix MATCHES "^/")
  cmake_path(ABSOLUTE_PATH prefix)
endif()
recgen_fullpath(prefix "${prefix}")
if(NOT destdir STREQUAL "" AND NOT destdir MATCHES "^/")
  cmake_path(ABSOLUTE_PATH destdir)
endif()
recgen_fullpath(destdir "${destdir}")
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
# Strings, not lists: a list would take a "[" in a path as opening a
# bracket and join the lines after it with ";".
set(lines "file\t${destdir}\t${f}\n")
get_filename_component(d "${f}" DIRECTORY)
while(NOT EXISTS "${destdir}${d}" AND NOT d STREQUAL "/" AND NOT d STREQUAL "")
  set(lines "dir\t${destdir}\t${destdir}${d}\n${lines}")
  get_filename_component(d "${d}" DIRECTORY)
endwhile()
file(APPEND "${recgen_record}" "${lines}")
