# mingw-i686.cmake - CMake toolchain for 32-bit Windows (i686-w64-mingw32) with
# Debian's mingw-w64 cross compiler, posix-threads variant. The programs it
# builds run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(UTILGIF_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${UTILGIF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UTILGIF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UTILGIF_MINGW_TRIPLE}-windres)
# Floating point in SSE registers, as on x86-64, not on the x87 stack with its
# 80-bit intermediates: drawing, resampling and colour reduction then round as
# the Linux build does and give the same bytes. Every processor that runs
# today's 32-bit Windows has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# The libraries that win/setup.sh cross-builds live in UTILGIF_WIN32_PREFIX.
set(CMAKE_FIND_ROOT_PATH /usr/${UTILGIF_MINGW_TRIPLE} ${UTILGIF_WIN32_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(UTILGIF_WINE wine)
if(UTILGIF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UTILGIF_WINE})
endif()

# Windows names: utilgif.dll, ximage.dll, qzcommon.dll (no "lib" in front),
# with import libraries utilgif.dll.a and so on. The platform files set the
# prefixes after this file is read; the rules override comes after them.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-i686-rules.cmake)
