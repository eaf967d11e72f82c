# Cross-builds recgen for another Linux processor with Debian's cross
# compilers, running what the build runs under qemu-user:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DRECGEN_TRIPLE=aarch64-linux-gnu
# RECGEN_TRIPLE is the compiler's prefix: aarch64-linux-gnu, s390x-linux-gnu, ...
# CMake reads this file again for each check it compiles, which must see
# the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RECGEN_TRIPLE)
if(NOT RECGEN_TRIPLE)
  message(FATAL_ERROR "cross.cmake needs -DRECGEN_TRIPLE=<triple>, such as aarch64-linux-gnu")
endif()
string(REGEX REPLACE "-.*" "" processor "${RECGEN_TRIPLE}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_CXX_COMPILER ${RECGEN_TRIPLE}-g++)
set(CMAKE_C_COMPILER ${RECGEN_TRIPLE}-gcc)
# GoogleTest built for the target, where RECGEN_GTEST_ROOT says.
set(CMAKE_FIND_ROOT_PATH /usr/${RECGEN_TRIPLE} ${RECGEN_GTEST_ROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RECGEN_GTEST_ROOT)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(qemu qemu-${processor}-static qemu-${processor})
if(qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${RECGEN_TRIPLE})
endif()
