# Cross-build for 64-bit Windows with clang and lld, on the mingw-w64 GCC 12 runtime.
# clang 14 does not find that runtime's C++ headers (under .../12-posix) on its own, so
# they are named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(MINGW_GCC_DIR /usr/lib/gcc/x86_64-w64-mingw32/12-posix)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_RC_COMPILER llvm-rc)

# -stdlib++-isystem replaces the C++ header search rather than adding to it, as
# -nostdinc++ with -isystem would; unlike -nostdinc++ it draws no "unused argument"
# warning when CMake hands the compile flags to the link as well.
set(CMAKE_CXX_FLAGS_INIT
    "-stdlib++-isystem ${MINGW_GCC_DIR}/include/c++ -stdlib++-isystem ${MINGW_GCC_DIR}/include/c++/${MINGW_TRIPLE}")
# lld resolves archives in any order, so winpthread needs no link group here; CMake's
# Windows-GNU platform would drop one set in CMAKE_CXX_STANDARD_LIBRARIES anyway.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -static -L${MINGW_GCC_DIR} -lwinpthread")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
