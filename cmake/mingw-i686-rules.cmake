# mingw-i686-rules.cmake - read by CMake after its platform files when
# cmake/mingw-i686.cmake is the toolchain: Windows file names without "lib".
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
