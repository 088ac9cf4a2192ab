# The relay's WebSocket address as the Windows program can use it. Its pages are served from an
# https origin, and WebView2 lets such a page open a plain ws:// WebSocket only to this computer
# (127.0.0.0/8, localhost, [::1]); anything else must be wss://, or the relay is never reached.
function(zestrel_check_windows_relay url)
  if(NOT url MATCHES "^ws://")
    return()
  endif()
  string(REGEX REPLACE "^ws://([^/]*).*$" "\\1" authority "${url}")
  string(REGEX REPLACE "^.*@" "" authority "${authority}")
  if(authority MATCHES "^\\[([^]]*)\\]")
    set(host "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE ":[0-9]*$" "" host "${authority}")
  endif()
  string(TOLOWER "${host}" host)
  if(host STREQUAL "localhost" OR host STREQUAL "::1" OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    return()
  endif()
  message(FATAL_ERROR
    "RELAY_WS_BASE is ${url}: the Windows program cannot reach a plain ws:// relay on another "
    "computer (its pages are served over https, and WebView2 then allows ws:// only to 127.0.0.1, "
    "localhost or [::1]). Give the relay as wss://${authority} for a Windows build.")
endfunction()

# Script mode, for the tests: cmake -DURL=... -P relay-address.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zestrel_check_windows_relay("${URL}")
endif()
