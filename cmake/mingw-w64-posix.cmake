# Cross-compiling for 64-bit Windows with Debian's mingw-w64, POSIX thread model (the default win32
# model has no std::thread or std::mutex in GCC 12). Used by scripts/build-windows.sh.
#
# ZESTREL_MINGW_PREFIX (cache variable, optional): a build-local prefix with libraries cross-built for
# this target (GoogleTest) and a config for the header-only nlohmann-json; searched like the mingw
# sysroot. Host headers under /usr/include are never on the include path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZESTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZESTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZESTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZESTREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZESTREL_MINGW_TRIPLE})
if(ZESTREL_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZESTREL_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZESTREL_MINGW_PREFIX)

# One self-contained .exe: no libstdc++-6.dll or libwinpthread-1.dll to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test executables through Wine; test discovery waits for ctest, where the test
# command has a warm wineserver, instead of starting Wine in the middle of the build.
find_program(WINE_EXECUTABLE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
