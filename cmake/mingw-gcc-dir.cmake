# Sets mingw_gcc_dir to the newest directory of Debian's mingw-w64 GCC (posix
# threads variant) for x86_64, whose C++ library headers the clang builds use:
# clang does not find Debian's versioned directory by itself.
file(GLOB mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
list(SORT mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(FILTER mingw_gcc_dirs INCLUDE REGEX ".")
if(NOT mingw_gcc_dirs)
  message(FATAL_ERROR "No mingw-w64 GCC (posix) under /usr/lib/gcc/x86_64-w64-mingw32: install g++-mingw-w64-x86-64-posix")
endif()
list(GET mingw_gcc_dirs 0 mingw_gcc_dir)
