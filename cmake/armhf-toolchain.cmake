# Cross build for the recorder: 32-bit ARM hard-float, Cortex-A7 core.
#
# Uses Debian's cross compiler (package g++-arm-linux-gnueabihf). Target
# libraries come from two places: the cross toolchain's own sysroot
# (/usr/arm-linux-gnueabihf) and Debian multiarch packages (":armhf", in
# /usr/lib/arm-linux-gnueabihf), which the cross compiler searches by itself.
#
# Test programs run under user-mode QEMU through CMAKE_CROSSCOMPILING_EMULATOR,
# so test discovery and ctest work without binfmt registration.
#
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(UPFW_TARGET_TRIPLET arm-linux-gnueabihf)
set(UPFW_TARGET_SYSROOT /usr/${UPFW_TARGET_TRIPLET})

set(CMAKE_C_COMPILER ${UPFW_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${UPFW_TARGET_TRIPLET}-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-a7")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-a7")

# Libraries and headers are looked up for the target only; programs (ninja,
# pkg-config, qemu) are the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE ${UPFW_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${UPFW_TARGET_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Keep pkg-config (used as a hint by some find modules) away from the build
# machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${UPFW_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(UPFW_QEMU_ARM qemu-arm)
if(NOT UPFW_QEMU_ARM)
  set(UPFW_QEMU_ARM qemu-arm)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${UPFW_QEMU_ARM} -cpu cortex-a7 -L ${UPFW_TARGET_SYSROOT})
