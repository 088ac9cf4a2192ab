#!/usr/bin/env bash
# Cross-builds the Windows program and its tests into build-windows/ with mingw-w64 (posix threads):
# zestrel.exe, the host's unit tests and the Win32 test twin. GoogleTest is cross-built once from
# Debian's sources into build-windows/deps. Extra arguments go to CMake's configure step (for
# example -DRELAY_WS_BASE=...). Safe to run again.
#
# The WebView2 SDK is restored with the .NET SDK (dotnet); without dotnet, point
# ZESTREL_WEBVIEW2_SDK_DIR at an unpacked Microsoft.Web.WebView2 package (see cmake/webview2-sdk.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh windows
source scripts/node-env.sh
zestrel_node_setup
zestrel_ui_deps
sdk=()
[[ -z "${ZESTREL_WEBVIEW2_SDK_DIR:-}" ]] || sdk=(-DZESTREL_WEBVIEW2_SDK_DIR="$ZESTREL_WEBVIEW2_SDK_DIR")

toolchain=$root/cmake/mingw-w64-posix.cmake
deps=$root/build-windows/deps
jobs=$(nproc)

# GoogleTest for the target, built from /usr/src/googletest with the same toolchain.
if [[ ! -f $deps/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B build-windows/deps-build/googletest --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
  cmake --build build-windows/deps-build/googletest -j"$jobs"
  cmake --install build-windows/deps-build/googletest >/dev/null
fi

# nlohmann-json is header-only: a prefix of its own that holds only its headers, so /usr/include
# never reaches the mingw include path.
mkdir -p "$deps/include" "$deps/share/cmake/nlohmann_json"
ln -sfn /usr/include/nlohmann "$deps/include/nlohmann"
cat > "$deps/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CFG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
CFG
cat > "$deps/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<'CFG'
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
CFG

cmake -S . -B build-windows --log-level=WARNING -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZESTREL_MINGW_PREFIX="$deps" \
  -DZESTREL_BUILD_RELAY=OFF -DNODE_EXECUTABLE="$(command -v node)" "${sdk[@]+"${sdk[@]}"}" "$@" >/dev/null
cmake --build build-windows -j"$jobs"
