# install.cmake - what `cmake --install` puts in place: the headers under
# include/utilgif/, the three libraries, the tool, a CMake package
# (find_package(utilgif) -> utilgif::utilgif, utilgif::ximage,
# utilgif::qzcommon) and a pkg-config file. Included by the top CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(UTILGIF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/utilgif)

# The public header and the flat headers it includes, all in include/utilgif/.
# They include each other by quoted name, which is found beside the including
# header, so only include/ is on a caller's include path (callers write
# <utilgif/utilgif.h>) and names like ximage.h cannot meet a host's own.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/utilgif/utilgif.h
  ${PROJECT_SOURCE_DIR}/include/utilgif/utilgif_reasons.h
  ${PROJECT_SOURCE_DIR}/include/utilgif/utilgif_c.h
  ${PROJECT_SOURCE_DIR}/include/utilgif/failure_reasons.h
  ${PROJECT_SOURCE_DIR}/imagelib/ximadef.h
  ${PROJECT_SOURCE_DIR}/imagelib/xfile.h
  ${PROJECT_SOURCE_DIR}/imagelib/ximage.h
  ${PROJECT_SOURCE_DIR}/imagelib/ximagif.h
  ${PROJECT_SOURCE_DIR}/host/qzdef.h
  ${PROJECT_SOURCE_DIR}/host/qzstring.h
  ${PROJECT_SOURCE_DIR}/host/iqzfile.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/utilgif)

# Installed libraries find each other beside themselves, the tool in ../lib.
set_target_properties(ximage qzcommon utilgif PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ximage qzcommon utilgif EXPORT utilgifTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET utilgif_tool)
  install(TARGETS utilgif_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# On Windows the compiler's runtime DLLs go beside the libraries: every module
# of a host's process then shares one libstdc++ and one C runtime heap.
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${dll_path}" AND EXISTS "${dll_path}")
      install(FILES ${dll_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endif()

install(EXPORT utilgifTargets NAMESPACE utilgif:: DESTINATION ${UTILGIF_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/utilgifConfig.cmake.in
  ${PROJECT_BINARY_DIR}/utilgifConfig.cmake INSTALL_DESTINATION ${UTILGIF_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/utilgifConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/utilgifConfig.cmake ${PROJECT_BINARY_DIR}/utilgifConfigVersion.cmake
  DESTINATION ${UTILGIF_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the
# package works wherever `cmake --install --prefix` put it.
file(RELATIVE_PATH UTILGIF_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" UTILGIF_PC_TO_PREFIX "${UTILGIF_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/utilgif.pc.in ${PROJECT_BINARY_DIR}/utilgif.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/utilgif.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package, into the prefix's site-packages for the Python of this
# machine (lib/python3.X/site-packages: on sys.path of a venv made at the
# prefix and of --prefix ~/.local; elsewhere through PYTHONPATH), with
# _install.py telling it where the shared library lies from there.
if(WIN32)
  set(utilgif_python_default Lib/site-packages)
  set(utilgif_python_libdir ${CMAKE_INSTALL_BINDIR})
else()
  set(utilgif_python_version 3)
  if(EXISTS /usr/bin/python3)
    execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE utilgif_python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(utilgif_python_default ${CMAKE_INSTALL_LIBDIR}/python${utilgif_python_version}/site-packages)
  set(utilgif_python_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
set(UTILGIF_PYTHON_DIR ${utilgif_python_default} CACHE STRING
  "Where cmake --install puts the Python package utilgif, relative to the prefix")
file(RELATIVE_PATH UTILGIF_PYTHON_TO_LIBDIR /prefix/${UTILGIF_PYTHON_DIR}/utilgif /prefix/${utilgif_python_libdir})
file(WRITE ${PROJECT_BINARY_DIR}/python/_install.py
  "# Written by cmake --install: the shared library's folder, from this package's.\n"
  "LIBDIR = \"${UTILGIF_PYTHON_TO_LIBDIR}\"\n")
install(FILES ${PROJECT_SOURCE_DIR}/python/utilgif/__init__.py ${PROJECT_SOURCE_DIR}/python/utilgif/_native.py
  ${PROJECT_BINARY_DIR}/python/_install.py DESTINATION ${UTILGIF_PYTHON_DIR}/utilgif)

# The tool's tests run the tool, so building them builds it.
if(TARGET test_cli AND TARGET utilgif_tool)
  add_dependencies(test_cli utilgif_tool)
endif()

# Installs into a scratch prefix and builds a consumer against it, through
# find_package and through pkg-config.
if(UTILGIF_TESTS)
  set(UTILGIF_SMOKE_FLAGS "")
  if(UTILGIF_SANITIZE)
    set(UTILGIF_SMOKE_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer")
  elseif(UTILGIF_TSAN)
    set(UTILGIF_SMOKE_FLAGS "-fsanitize=thread")
  endif()
  add_test(NAME install_smoke
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/install_smoke
      -DWORK_DIR=${PROJECT_BINARY_DIR}/install_smoke
      -DCONFIG=$<CONFIG>
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCXX_FLAGS=${UTILGIF_SMOKE_FLAGS}
      -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DPYTHON_DIR=$<$<NOT:$<BOOL:${UTILGIF_ANY_SANITIZER}>>:${UTILGIF_PYTHON_DIR}>
      -P ${PROJECT_SOURCE_DIR}/tests/install_smoke/run.cmake)
  set_tests_properties(install_smoke PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# The manual page utilgif(1) and the bash completion.
configure_file(${PROJECT_SOURCE_DIR}/doc/utilgif.1.in ${PROJECT_BINARY_DIR}/utilgif.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/utilgif.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/doc/utilgif.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME utilgif)
