# What cmake/install_record.cmake and cmake/uninstall.cmake agree on about
# the paths in the install record, so that both ends read them alike.

# A line of the record is a kind, a DESTDIR and a path, split by tabs. A
# path that holds a tab or a line break would not read back as one path; a
# ";" splits it in CMake's lists, and a "\" is taken by CMake's install as
# a folder break, but not by the file system. Sets out to the character that
# rules the path out, shown, or to "" when the record can hold it.
function(recgen_unrecordable out path)
  set(bad "")
  foreach(c ";" "\\" "\t" "\n")
    string(FIND "${path}" "${c}" at)
    if(at GREATER -1)
      if(c STREQUAL "\t")
        set(bad "a tab")
      elseif(c STREQUAL "\n")
        set(bad "a line break")
      else()
        set(bad "\"${c}\"")
      endif()
      break()
    endif()
  endforeach()
  set(${out} "${bad}" PARENT_SCOPE)
endfunction()

# A full path, a prefix or a DESTDIR, as the record holds it and uninstall
# compares it: "." and ".." resolved by the letters alone, no "//" and no
# "/" at the end, so that /x/stage/ and /x/stage name the same install,
# however each end spells it. "/" adds nothing to the paths it goes before,
# so it comes out as "".
function(recgen_fullpath out path)
  if(NOT path STREQUAL "")
    cmake_path(SET path NORMALIZE "${path}")
    string(REGEX REPLACE "/+$" "" path "${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
