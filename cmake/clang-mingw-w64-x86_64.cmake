# Cross-compiles for 64-bit Windows with Debian's clang and lld, on the mingw-w64
# headers and import libraries and the C++ library of the mingw-w64 GCC (posix
# threads variant), so that both compilers build against the same runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${mingw_triple})
set(CMAKE_CXX_COMPILER_TARGET ${mingw_triple})
set(CMAKE_SYSROOT /usr/${mingw_triple})

# LLVM's windres, from the same installation as the clang it preprocesses with.
find_program(clang_executable clang REQUIRED)
file(REAL_PATH ${clang_executable} clang_executable)
cmake_path(GET clang_executable PARENT_PATH llvm_bin_dir)
set(CMAKE_RC_COMPILER ${llvm_bin_dir}/llvm-windres)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc-dir.cmake)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${mingw_gcc_dir}/include/c++ \
-isystem ${mingw_gcc_dir}/include/c++/${mingw_triple} -isystem ${mingw_gcc_dir}/include/c++/backward")
# -pthread brings in winpthread, which the posix libstdc++ needs. The C++ flags
# above also reach the link line, where clang would call them unused.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${mingw_gcc_dir} -Wno-unused-command-line-argument")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
