# Libraries for the Windows cross build, under the names the Linux build finds them by.
# Header-only ones come from Debian's packages; libzip and libzstd (built for MinGW) and
# cpp-httplib's whole header come from Debian's source packages through ./dev into
# VISTEL_WINDOWS_DEPS; zlib is Debian's MinGW package.
set(VISTEL_WINDOWS_DEPS "" CACHE PATH "Prefix holding libzip built for MinGW and httplib.h")

# Only the header-only libraries' folders, never the Linux system headers around them.
set(header_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_dir})
foreach(item fmt nlohmann)
  if(NOT EXISTS ${header_dir}/${item})
    file(CREATE_LINK /usr/include/${item} ${header_dir}/${item} SYMBOLIC)
  endif()
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${header_dir})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_dir})

find_package(Threads REQUIRED)

# cpp-httplib on Winsock; Windows 10 is the oldest system served.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${VISTEL_WINDOWS_DEPS}/include)
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

find_library(VISTEL_ZLIB NAMES libz.a REQUIRED)
find_library(VISTEL_LIBZIP NAMES libzip.a PATHS ${VISTEL_WINDOWS_DEPS}/lib NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(PkgConfig::ZIP INTERFACE IMPORTED)
target_include_directories(PkgConfig::ZIP SYSTEM INTERFACE ${VISTEL_WINDOWS_DEPS}/include)
target_compile_definitions(PkgConfig::ZIP INTERFACE ZIP_STATIC=1)
target_link_libraries(PkgConfig::ZIP INTERFACE ${VISTEL_LIBZIP} ${VISTEL_ZLIB} bcrypt advapi32)

# libzstd built for MinGW the same way, for delta packages.
find_library(VISTEL_LIBZSTD NAMES libzstd.a PATHS ${VISTEL_WINDOWS_DEPS}/lib NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
target_include_directories(PkgConfig::ZSTD SYSTEM INTERFACE ${VISTEL_WINDOWS_DEPS}/include)
target_link_libraries(PkgConfig::ZSTD INTERFACE ${VISTEL_LIBZSTD})

if(VISTEL_TESTS)
  # GoogleTest from Debian's sources, built with the same compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
