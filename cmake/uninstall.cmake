# Removes every file that an install listed in its manifest, the way
# `cmake --build build --target uninstall` runs it.
# Usage: cmake -P uninstall.cmake MANIFEST
set(manifest "${CMAKE_ARGV3}")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "${manifest} not found: nothing was installed from this build folder")
endif()
file(STRINGS "${manifest}" installed)
foreach(f IN LISTS installed)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
      message(FATAL_ERROR "Could not remove ${f}")
    endif()
  else()
    message(STATUS "Already gone: ${f}")
  endif()
endforeach()
