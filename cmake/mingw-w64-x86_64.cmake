# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, GCC 12).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs carry their C and C++ runtime, so they start with nothing but their own folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Test discovery and ctest run the programs under Wine, through a file for their output.
find_program(VISTEL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VISTEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh
                                    ${VISTEL_WINE})
endif()
