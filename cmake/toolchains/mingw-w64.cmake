# Cross build for 64-bit Windows (x86_64-w64-mingw32): Debian's mingw-w64 headers and runtime,
# GCC 12's libstdc++ with the POSIX thread model (std::thread, std::mutex), compiled by clang or
# GCC, against the static libraries that scripts/windows-deps builds.
#
#   bash scripts/windows-deps
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake
#
# The dependency prefix is TELVO_WINDOWS_PREFIX (a cache or environment variable); when neither is
# set, the script names it (it lives in a cache folder outside the checkout, keyed by the script).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TELVO_WINDOWS_HOST x86_64-w64-mingw32)

# clang (the default) compiles the project's sources about a third faster than GCC 12 at the test
# build's -O0 -g1, with half the object size, and links with lld; gcc is the other choice. Both use
# mingw-w64's headers and runtime and GCC's libstdc++, so the prefix serves either.
set(TELVO_WINDOWS_COMPILER clang CACHE STRING "Compiler of the Windows build: clang or gcc")
set_property(CACHE TELVO_WINDOWS_COMPILER PROPERTY STRINGS clang gcc)
set(CMAKE_RC_COMPILER ${TELVO_WINDOWS_HOST}-windres)
set(CMAKE_AR ${TELVO_WINDOWS_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TELVO_WINDOWS_HOST}-ranlib CACHE FILEPATH "")
# One executable to copy: libstdc++, libgcc and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(TELVO_WINDOWS_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER ${TELVO_WINDOWS_HOST}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${TELVO_WINDOWS_HOST}-g++-posix)
  # COFF objects hold at most 65,535 sections: template-heavy units (tests, unity batches) exceed
  # it (clang switches to the big object format by itself).
  set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
elseif(TELVO_WINDOWS_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET x86_64-w64-windows-gnu)
  set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-windows-gnu)
  # Debian's clang finds neither GCC's mingw libstdc++ (in a "12-posix" folder) nor keeps out of
  # /usr/include by itself.
  execute_process(COMMAND ${TELVO_WINDOWS_HOST}-gcc-posix -print-libgcc-file-name
                  OUTPUT_VARIABLE _telvo_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_telvo_gcc_dir "${_telvo_libgcc}" DIRECTORY)
  # Emulated thread-local storage, as GCC's libstdc++ uses (std::call_once's state).
  set(_telvo_clang_flags "--sysroot=/usr/${TELVO_WINDOWS_HOST} -femulated-tls -D__GXX_TYPEINFO_EQUALITY_INLINE=0")
  set(CMAKE_C_FLAGS_INIT "${_telvo_clang_flags}")
  set(CMAKE_CXX_FLAGS_INIT "${_telvo_clang_flags} -stdlib++-isystem ${_telvo_gcc_dir}/include/c++ -stdlib++-isystem ${_telvo_gcc_dir}/include/c++/${TELVO_WINDOWS_HOST} -stdlib++-isystem ${_telvo_gcc_dir}/include/c++/backward")
  # libstdc++'s threads are winpthread's; lld resolves archives in any order.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fuse-ld=lld -L${_telvo_gcc_dir} -lpthread")
  # LLVM's archiver writes a component's archive in under a second where mingw's takes most of a
  # minute (its symbol table over large COFF members); lld reads either.
  find_program(TELVO_LLVM_AR NAMES llvm-ar-14 llvm-ar)
  find_program(TELVO_LLVM_RANLIB NAMES llvm-ranlib-14 llvm-ranlib)
  if(TELVO_LLVM_AR AND TELVO_LLVM_RANLIB)
    set(CMAKE_AR ${TELVO_LLVM_AR} CACHE FILEPATH "" FORCE)
    set(CMAKE_RANLIB ${TELVO_LLVM_RANLIB} CACHE FILEPATH "" FORCE)
  endif()
else()
  message(FATAL_ERROR "TELVO_WINDOWS_COMPILER is clang or gcc, not ${TELVO_WINDOWS_COMPILER}")
endif()

if(NOT TELVO_WINDOWS_PREFIX)
  if(DEFINED ENV{TELVO_WINDOWS_PREFIX})
    set(TELVO_WINDOWS_PREFIX "$ENV{TELVO_WINDOWS_PREFIX}")
  else()
    execute_process(
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows-deps --print-prefix
      OUTPUT_VARIABLE TELVO_WINDOWS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _telvo_prefix_status)
    if(NOT _telvo_prefix_status EQUAL 0)
      message(FATAL_ERROR "scripts/windows-deps --print-prefix failed")
    endif()
  endif()
  set(TELVO_WINDOWS_PREFIX "${TELVO_WINDOWS_PREFIX}" CACHE PATH "Prefix of the cross-built Windows libraries")
endif()
# The checks of try_compile read this file again, without the main project's cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TELVO_WINDOWS_PREFIX TELVO_WINDOWS_DEPS_BUILD TELVO_WINDOWS_COMPILER)
set(ENV{TELVO_WINDOWS_PREFIX} "${TELVO_WINDOWS_PREFIX}")
# The dependency script builds into the prefix with this file, before the prefix is complete.
if(NOT TELVO_WINDOWS_DEPS_BUILD AND NOT EXISTS "${TELVO_WINDOWS_PREFIX}/.complete")
  message(FATAL_ERROR "No Windows libraries in ${TELVO_WINDOWS_PREFIX}: run scripts/windows-deps first")
endif()

# Libraries whose source the package archive did not serve (the script tries them again each run).
get_property(_telvo_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(_telvo_warned GLOBAL PROPERTY TELVO_WINDOWS_MISSING_WARNED)
if(NOT _telvo_in_try_compile AND NOT _telvo_warned
   AND EXISTS "${TELVO_WINDOWS_PREFIX}/share/telvo-windows-deps/missing.txt")
  set_property(GLOBAL PROPERTY TELVO_WINDOWS_MISSING_WARNED TRUE)
  file(STRINGS "${TELVO_WINDOWS_PREFIX}/share/telvo-windows-deps/missing.txt" _telvo_missing)
  if(_telvo_missing)
    message(WARNING "The Windows libraries lack ${_telvo_missing}: no source of them could be had")
  endif()
endif()

# Libraries, headers and packages only from the prefix and the mingw-w64 runtime; programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH "${TELVO_WINDOWS_PREFIX}" /usr/${TELVO_WINDOWS_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the prefix's files (their paths are absolute; every library is static and
# its .pc file names what it links).
set(ENV{PKG_CONFIG_LIBDIR} "${TELVO_WINDOWS_PREFIX}/lib/pkgconfig:${TELVO_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine. The dependency build never runs a Windows program, Wine or not: it
# configures the same way on a machine without Wine (the README's build) as in the test command.
if(EXISTS /usr/lib/wine/wine64 AND NOT TELVO_WINDOWS_DEPS_BUILD)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
