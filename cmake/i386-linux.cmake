# Toolchain file for a 32-bit x86 build on a 64-bit Debian machine:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake
# Needs gcc-multilib, g++-multilib and the :i386 development packages
# (scripts/setup.sh installs them). The compilers are the host's with -m32;
# pkg-config and the library search look at the i386 multiarch folders only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_ASM_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# GSL's development package cannot be installed for two architectures at
# once (libgsl-dev is not multi-arch), so the i386 build takes the amd64
# package's headers (the same for both) and the i386 run-time libraries
# (libgsl27:i386, libgslcblas0:i386), for find_package(GSL).
if(EXISTS /usr/lib/i386-linux-gnu/libgsl.so.27 AND NOT DEFINED GSL_LIBRARY)
  set(GSL_INCLUDE_DIR /usr/include CACHE PATH "GSL headers")
  set(GSL_LIBRARY /usr/lib/i386-linux-gnu/libgsl.so.27 CACHE FILEPATH "GSL, i386")
  set(GSL_CBLAS_LIBRARY /usr/lib/i386-linux-gnu/libgslcblas.so.0 CACHE FILEPATH "GSL CBLAS, i386")
endif()
