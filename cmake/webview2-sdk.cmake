# The WebView2 SDK: the NuGet package Microsoft.Web.WebView2 (its header and WebView2Loader.dll). It
# is a dependency, not our code: restored at configure time with the .NET SDK, never committed.
#
# ZESTREL_WEBVIEW2_SDK_DIR (cache path, optional): an already unpacked package (the folder that holds
# build/native/include/WebView2.h), for machines without dotnet or a NuGet source.
#
# Defines:
#   zestrel_webview2_sdk       INTERFACE target: the SDK header, our mingw compatibility headers and the
#                              interface IDs generated from the header
#   ZESTREL_WEBVIEW2_LOADER    path of the x64 WebView2Loader.dll that ships next to zestrel.exe
#   ZESTREL_WEBVIEW2_LICENSE   path of the SDK's licence notice that ships with it

# The one place the SDK version is pinned.
set(ZESTREL_WEBVIEW2_VERSION 1.0.3719.77)

set(ZESTREL_WEBVIEW2_SDK_DIR "" CACHE PATH
  "An unpacked Microsoft.Web.WebView2 package; empty restores version ${ZESTREL_WEBVIEW2_VERSION} with dotnet")

function(zestrel_restore_webview2 out_dir)
  # NuGet keeps packages under lower-case names and the version.
  set(root ${CMAKE_BINARY_DIR}/webview2-sdk)
  set(package ${root}/packages/microsoft.web.webview2/${ZESTREL_WEBVIEW2_VERSION})
  set(${out_dir} ${package} PARENT_SCOPE)
  if(EXISTS ${package}/build/native/include/WebView2.h AND EXISTS ${package}/.nupkg.metadata)
    return()
  endif()
  find_program(ZESTREL_DOTNET dotnet)
  if(NOT ZESTREL_DOTNET)
    message(FATAL_ERROR "The WebView2 SDK is restored with the .NET SDK (dotnet), which is not installed "
      "(Debian does not package it: see Microsoft's instructions for installing the .NET SDK on Debian). "
      "Install it, or point ZESTREL_WEBVIEW2_SDK_DIR at an unpacked Microsoft.Web.WebView2 "
      "${ZESTREL_WEBVIEW2_VERSION} package (the folder that holds build/native/include/WebView2.h): "
      "in the environment of scripts/test.sh or scripts/build-windows.sh, or as -DZESTREL_WEBVIEW2_SDK_DIR=.")
  endif()
  # A project that only downloads the package: nothing is built from it.
  file(MAKE_DIRECTORY ${root})
  file(WRITE ${root}/restore.csproj "<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
    <DisableImplicitNuGetFallbackFolder>true</DisableImplicitNuGetFallbackFolder>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${ZESTREL_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  set(ENV{DOTNET_CLI_TELEMETRY_OPTOUT} 1)
  set(ENV{DOTNET_NOLOGO} 1)
  set(ENV{DOTNET_SKIP_FIRST_TIME_EXPERIENCE} 1)
  # A package source can fail for a moment: try three times before giving up.
  foreach(attempt 1 2 3)
    message(STATUS "Restoring Microsoft.Web.WebView2 ${ZESTREL_WEBVIEW2_VERSION} (attempt ${attempt})")
    execute_process(
      COMMAND ${ZESTREL_DOTNET} restore ${root}/restore.csproj --packages ${root}/packages --nologo --verbosity quiet
      WORKING_DIRECTORY ${root}
      RESULT_VARIABLE result
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(result EQUAL 0 AND EXISTS ${package}/build/native/include/WebView2.h)
      return()
    endif()
    if(attempt LESS 3)
      execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 5)
    endif()
  endforeach()
  message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${ZESTREL_WEBVIEW2_VERSION} failed:\n${output}\n"
    "Point -DZESTREL_WEBVIEW2_SDK_DIR= at an unpacked package to build without NuGet.")
endfunction()

if(ZESTREL_WEBVIEW2_SDK_DIR)
  set(_webview2_dir ${ZESTREL_WEBVIEW2_SDK_DIR})
else()
  zestrel_restore_webview2(_webview2_dir)
endif()
foreach(file build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt)
  if(NOT EXISTS ${_webview2_dir}/${file})
    message(FATAL_ERROR "${_webview2_dir} is not an unpacked Microsoft.Web.WebView2 package: no ${file}")
  endif()
endforeach()
set(ZESTREL_WEBVIEW2_LOADER ${_webview2_dir}/build/native/x64/WebView2Loader.dll CACHE INTERNAL "")
set_property(GLOBAL PROPERTY ZESTREL_WEBVIEW2_HEADER ${_webview2_dir}/build/native/include/WebView2.h)
set(ZESTREL_WEBVIEW2_LICENSE ${_webview2_dir}/LICENSE.txt CACHE INTERNAL "")

# mingw's GCC ignores the uuid that MIDL_INTERFACE carries in the SDK header, so __uuidof needs one
# __CRT_UUID_DECL per interface: generated from the header itself, so no ID is ever copied by hand.
set(_webview2_uuids ${CMAKE_BINARY_DIR}/webview2-sdk/generated/webview2_uuids.h)
if(NOT EXISTS ${_webview2_uuids} OR ${_webview2_dir}/build/native/include/WebView2.h IS_NEWER_THAN ${_webview2_uuids})
  file(READ ${_webview2_dir}/build/native/include/WebView2.h _webview2_header)
  string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9A-Fa-f-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+" _webview2_decls "${_webview2_header}")
  set(_lines "// Generated from the WebView2 SDK header by cmake/webview2-sdk.cmake.\n#pragma once\n")
  foreach(decl IN LISTS _webview2_decls)
    string(REGEX REPLACE "^MIDL_INTERFACE\\(\"([0-9A-Fa-f-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)$" "\\1;\\2" parts "${decl}")
    list(GET parts 0 uuid)
    list(GET parts 1 name)
    string(REPLACE "-" "" hex "${uuid}")
    string(SUBSTRING "${hex}" 0 8 d1)
    string(SUBSTRING "${hex}" 8 4 d2)
    string(SUBSTRING "${hex}" 12 4 d3)
    set(line "__CRT_UUID_DECL(${name}, 0x${d1}, 0x${d2}, 0x${d3}")
    foreach(at 16 18 20 22 24 26 28 30)
      string(SUBSTRING "${hex}" ${at} 2 byte)
      string(APPEND line ", 0x${byte}")
    endforeach()
    string(APPEND _lines "${line})\n")
  endforeach()
  list(LENGTH _webview2_decls _count)
  if(_count LESS 100)
    message(FATAL_ERROR "Found only ${_count} interfaces in ${_webview2_dir}/build/native/include/WebView2.h")
  endif()
  file(WRITE ${_webview2_uuids} "${_lines}")
endif()

add_library(zestrel_webview2_sdk INTERFACE)
target_include_directories(zestrel_webview2_sdk SYSTEM INTERFACE
  ${_webview2_dir}/build/native/include
  ${CMAKE_BINARY_DIR}/webview2-sdk/generated)
target_include_directories(zestrel_webview2_sdk INTERFACE ${PROJECT_SOURCE_DIR}/src/platform/win32/webview2)

# Test stand-ins of WebView2's objects: for each named interface a class StandIn_<name> deriving from
# it that answers E_NOTIMPL to every method of the interface and of the interfaces it extends, IUnknown
# excepted. A test overrides only the methods it needs, so a stand-in always has the real vtable of
# the pinned SDK.
function(zestrel_webview2_stand_ins output)
  get_property(header_file GLOBAL PROPERTY ZESTREL_WEBVIEW2_HEADER)
  file(READ ${header_file} header)
  set(text "// Generated from the WebView2 SDK header by cmake/webview2-sdk.cmake.\n#pragma once\n#include \"webview2_mingw.h\"\n")
  string(APPEND text "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n")
  foreach(interface IN LISTS ARGN)
    set(methods "")
    set(current ${interface})
    while(NOT current STREQUAL "IUnknown")
      string(FIND "${header}" "\n    ${current} : public " at)
      if(at EQUAL -1)
        message(FATAL_ERROR "No interface ${current} in the WebView2 header")
      endif()
      string(SUBSTRING "${header}" ${at} 200000 rest)
      string(FIND "${rest}" "\n    };" end)
      string(SUBSTRING "${rest}" 0 ${end} body)
      string(REGEX MATCH " : public ([A-Za-z0-9_]+)" base "${body}")
      set(base ${CMAKE_MATCH_1})
      # Each match ends in ";", which CMake would read as a list separator: mark the ends first. The
      # MIDL comments go too: CMake lists do not split inside their square brackets.
      string(REGEX REPLACE "/\\*[^*]*\\*/" "" body "${body}")
      string(REPLACE ") = 0;" ") = 0@" body "${body}")
      string(REGEX MATCHALL "virtual +HRESULT +STDMETHODCALLTYPE [A-Za-z0-9_]+\\([^;@]*\\) = 0@" found "${body}")
      foreach(method IN LISTS found)
        string(REPLACE " = 0@" " override { return E_NOTIMPL; }" method "${method}")
        string(APPEND methods "  ${method}\n")
      endforeach()
      set(current ${base})
    endwhile()
    string(APPEND text "class StandIn_${interface} : public ${interface} {\n public:\n${methods}};\n")
  endforeach()
  string(APPEND text "#pragma GCC diagnostic pop\n")
  file(WRITE ${output}.tmp "${text}")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
endfunction()
