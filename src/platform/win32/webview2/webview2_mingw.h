// The WebView2 SDK header as mingw-w64 can use it. Include this, never WebView2.h directly:
// - <EventToken.h> resolves to mingw's <eventtoken.h> (EventToken.h beside this file);
// - GCC drops the uuid of MIDL_INTERFACE, so __uuidof(ICoreWebView2...) needs the __CRT_UUID_DECL
//   lines that the build generates from the header (webview2_uuids.h);
// - WebView2EnvironmentOptions.h needs WRL's implements.h, which mingw lacks: it is not used, the
//   environment is created without an options object.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <WebView2.h>
#include <webview2_uuids.h>
