# Toolchain of the 32-bit Windows program: mingw-w64 (posix thread model), static, over the
# libraries that scripts/windows-libraries.sh builds into a prefix outside the checkout.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#         -DMARNOCK_WINDOWS_PREFIX="$(scripts/windows-libraries.sh)"

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MARNOCK_MINGW_TRIPLET i686-w64-mingw32)
# The posix thread model: the win32 one has no std::mutex or std::condition_variable.
set(CMAKE_C_COMPILER ${MARNOCK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARNOCK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MARNOCK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MARNOCK_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${MARNOCK_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Archive indexer")

# The prefix of the Windows libraries. CMake reads this file again for each check it compiles,
# where only the variables named in CMAKE_TRY_COMPILE_PLATFORM_VARIABLES and the environment
# come along, so the environment variable of the same name is honoured too.
if(NOT MARNOCK_WINDOWS_PREFIX AND DEFINED ENV{MARNOCK_WINDOWS_PREFIX})
    set(MARNOCK_WINDOWS_PREFIX "$ENV{MARNOCK_WINDOWS_PREFIX}")
endif()
set(MARNOCK_WINDOWS_PREFIX "${MARNOCK_WINDOWS_PREFIX}"
    CACHE PATH "Prefix of the Windows libraries (scripts/windows-libraries.sh prints it)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARNOCK_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MARNOCK_MINGW_TRIPLET})
if(MARNOCK_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${MARNOCK_WINDOWS_PREFIX}")
    # pkg-config must see the prefix's libraries only, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} "${MARNOCK_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()
# Tools run on the build machine; headers, libraries and packages come from the Windows side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# One self-contained executable: the compiler's runtime (libgcc, libstdc++, winpthread) is
# linked in, so the program needs Windows' own DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
