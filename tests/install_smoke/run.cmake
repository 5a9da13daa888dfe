# run.cmake - installs utilgif from BUILD_DIR into a scratch prefix, then
# configures, builds and runs the consumers in SOURCE_DIR against it (C++ and
# C), once through find_package and once through pkg-config, and runs the
# installed tool.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DCONFIG=...]
#       [-DCXX_COMPILER=...] [-DCXX_FLAGS=...] -P run.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

file(GLOB_RECURSE pc_files ${prefix}/utilgif.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no utilgif.pc installed under ${prefix}")
endif()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)

set(compiler_args)
if(CXX_COMPILER)
  list(APPEND compiler_args -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(CXX_FLAGS)
  list(APPEND compiler_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}")
endif()

# A cross build: the consumer is built with the same toolchain, which searches
# for packages only below the prefix, and runs under the emulator, which finds
# the installed DLLs beside the tool.
set(run_prefix)
set(exe "")
if(TOOLCHAIN_FILE)
  list(APPEND compiler_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DUTILGIF_WIN32_PREFIX=${prefix})
  set(exe .exe)
endif()
if(EMULATOR)
  set(run_prefix ${CMAKE_COMMAND} -E env "WINEPATH=${prefix}/bin" ${EMULATOR})
endif()

foreach(mode cmake pkgconfig)
  set(bin ${WORK_DIR}/${mode})
  if(mode STREQUAL "cmake")
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${bin} -DSMOKE_WITH=cmake -DCMAKE_PREFIX_PATH=${prefix} ${compiler_args})
  else()
    # Only PKG_CONFIG_PATH leads to the package here.
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
        ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${bin} -DSMOKE_WITH=pkgconfig ${compiler_args})
  endif()
  run(${CMAKE_COMMAND} --build ${bin})
  run(${run_prefix} ${bin}/smoke${exe})
  file(MAKE_DIRECTORY ${bin}/c_work)
  run(${run_prefix} ${bin}/c_smoke${exe} ${bin}/c_work)
endforeach()

run(${run_prefix} ${prefix}/bin/utilgif${exe} --version)
foreach(doc share/man/man1/utilgif.1 share/bash-completion/completions/utilgif)
  if(NOT EXISTS ${prefix}/${doc})
    message(FATAL_ERROR "${doc} is not installed")
  endif()
endforeach()
# The installed Python package finds the installed library with no help
# from the environment (not with a sanitizer's runtime, nor across builds).
# The code has no semicolons: run() would split it at them.
if(PYTHON_DIR AND NOT TOOLCHAIN_FILE AND EXISTS /usr/bin/python3)
  run(${CMAKE_COMMAND} -E env --unset=UTILGIF_LIBRARY --unset=LD_LIBRARY_PATH PYTHONPATH=${prefix}/${PYTHON_DIR}
      /usr/bin/python3 -c "import os, utilgif
assert os.path.realpath(utilgif.library_path).startswith(os.path.realpath('${prefix}') + os.sep), utilgif.library_path
thumb = utilgif.scale(open('${WORK_DIR}/cmake/c_work/c-in.gif', 'rb').read(), size='x4')
assert utilgif.info(thumb)[:3] == ('gif', 8, 4), utilgif.info(thumb)")
endif()
message(STATUS "install smoke: find_package, pkg-config and the installed tool work")
