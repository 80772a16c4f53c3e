# Windows x86-64 with mingw-w64's cross compiler (the posix thread model, for std::thread):
#
#   cmake -S . -B build-cross/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
#         -DQUILL_WIN64_PREFIX=build-cross/win64-deps/prefix
#
# QUILL_WIN64_PREFIX (or the environment's) is where scripts/cross/win64-portaudio installed the
# static PortAudio and GoogleTest; it is searched before mingw-w64's own root. Everything links
# statically: a DLL of the compiler's runtime that is missing under wine (libwinpthread-1.dll)
# fails without a word when WINEDEBUG=-all, and a JVM user has none of them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUILL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUILL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUILL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUILL_WIN64_PREFIX AND DEFINED ENV{QUILL_WIN64_PREFIX})
    set(QUILL_WIN64_PREFIX $ENV{QUILL_WIN64_PREFIX})
endif()
if(QUILL_WIN64_PREFIX)
    get_filename_component(QUILL_WIN64_PREFIX ${QUILL_WIN64_PREFIX} ABSOLUTE)
    set(QUILL_WIN64_PREFIX ${QUILL_WIN64_PREFIX} CACHE PATH "Static PortAudio and GoogleTest")
    # try_compile projects read this file again, without the cache.
    set(ENV{QUILL_WIN64_PREFIX} ${QUILL_WIN64_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH ${QUILL_WIN64_PREFIX} /usr/${QUILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's modules only (the static PortAudio's).
set(ENV{PKG_CONFIG_LIBDIR} "${QUILL_WIN64_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs under wine (scripts/cross/run-win64 makes a prefix per build).
get_filename_component(QUILL_TOOLCHAIN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILL_TOOLCHAIN_SOURCE_DIR}/scripts/cross/run-win64)
