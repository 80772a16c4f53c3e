# Linux aarch64 with the distribution's cross compiler, against a sysroot that
# scripts/cross/arm64-sysroot assembles (DIR/root):
#
#   cmake -S . -B build-cross/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DQUILL_SYSROOT=build-cross/arm64-sysroot/root
#
# QUILL_SYSROOT may come from the environment instead. Libraries, headers, pkg-config modules,
# GoogleTest and the JVM come from the sysroot; programs (javac, jar) from the host. Tests run
# through scripts/cross/run-arm64, under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT QUILL_SYSROOT AND DEFINED ENV{QUILL_SYSROOT})
    set(QUILL_SYSROOT $ENV{QUILL_SYSROOT})
endif()
if(NOT QUILL_SYSROOT)
    message(FATAL_ERROR "Set QUILL_SYSROOT to the sysroot that scripts/cross/arm64-sysroot made")
endif()
get_filename_component(QUILL_SYSROOT ${QUILL_SYSROOT} ABSOLUTE)
if(NOT EXISTS ${QUILL_SYSROOT}/.sysroot-stamp)
    message(FATAL_ERROR "${QUILL_SYSROOT} is not a sysroot of scripts/cross/arm64-sysroot")
endif()
set(QUILL_SYSROOT ${QUILL_SYSROOT} CACHE PATH "The arm64 sysroot")
# try_compile projects read this file again, without the cache.
set(ENV{QUILL_SYSROOT} ${QUILL_SYSROOT})

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT ${QUILL_SYSROOT})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's modules only and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUILL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QUILL_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QUILL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot's JDK: its JNI headers (jni_md.h for aarch64) and its libjvm.
set(QUILL_SYSROOT_JDK ${QUILL_SYSROOT}/usr/lib/jvm/java-17-openjdk-arm64)
set(JAVA_INCLUDE_PATH ${QUILL_SYSROOT_JDK}/include CACHE PATH "")
set(JAVA_INCLUDE_PATH2 ${QUILL_SYSROOT_JDK}/include/linux CACHE PATH "")
set(JAVA_AWT_INCLUDE_PATH ${QUILL_SYSROOT_JDK}/include CACHE PATH "")
set(JAVA_JVM_LIBRARY ${QUILL_SYSROOT_JDK}/lib/server/libjvm.so CACHE FILEPATH "")

# ctest (and gtest_discover_tests) run the test programs under qemu with the sysroot.
get_filename_component(QUILL_TOOLCHAIN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILL_TOOLCHAIN_SOURCE_DIR}/scripts/cross/run-arm64
    ${QUILL_SYSROOT})
