# Cross-building for arm64 with Debian's cross toolchain (g++-aarch64-linux-gnu)
# against the arm64 development packages of dpkg's multiarch
# (libpulse-dev:arm64, ...). Tests and test discovery run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
# The arm64 libraries live beside this machine's own, so the emulator's
# prefix is the root itself; its loader is /lib/ld-linux-aarch64.so.1.
find_program(QEMU_AARCH64 qemu-aarch64-static)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L /)
endif()
