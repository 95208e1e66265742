# Cross-compiles for Windows on ARM64 with Debian's clang and lld. Debian has no
# ARM64 Windows runtime of its own, so the headers are the ones the x64 builds use
# (the mingw-w64 headers and the C++ library headers of its GCC, which are the
# same for every Windows target); what an ARM64 program must bring itself, import
# libraries included, comes from arch/arm64 (see its CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(mingw_triple aarch64-w64-mingw32)
set(mingw_headers_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${mingw_triple})
set(CMAKE_CXX_COMPILER_TARGET ${mingw_triple})
set(CMAKE_ASM_COMPILER_TARGET ${mingw_triple})

find_program(clang_executable clang REQUIRED)
file(REAL_PATH ${clang_executable} clang_executable)
cmake_path(GET clang_executable PARENT_PATH llvm_bin_dir)
set(CMAKE_RC_COMPILER ${llvm_bin_dir}/llvm-windres)
set(CMAKE_RC_FLAGS_INIT "--target=${mingw_triple} -I /usr/${mingw_headers_triple}/include")
set(LAUNCHER_DLLTOOL ${llvm_bin_dir}/llvm-dlltool)
execute_process(COMMAND ${clang_executable} -print-resource-dir OUTPUT_VARIABLE clang_resource_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc-dir.cmake)
# Only these directories: clang would otherwise look for an ARM64 sysroot that Debian does not have.
set(mingw_includes "-nostdinc -isystem ${clang_resource_dir}/include -isystem /usr/${mingw_headers_triple}/include")
set(CMAKE_C_FLAGS_INIT "${mingw_includes}")
set(CMAKE_ASM_FLAGS_INIT "${mingw_includes}")
# Nothing here can throw or catch: the C++ library's exception support is one of
# the compiled parts that do not exist for this target.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti -isystem ${mingw_gcc_dir}/include/c++ -isystem ${mingw_gcc_dir}/include/c++/${mingw_headers_triple} \
${mingw_includes}")
# No C or C++ runtime libraries or start-up files exist for this target: every
# program names its entry point and links what arch/arm64 provides.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -nostartfiles -Wno-unused-command-line-argument")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
# The compiler checks link a program of their own, which has no entry point here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_headers_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
