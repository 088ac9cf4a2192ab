// The WebView2 SDK header includes <EventToken.h> by its Windows SDK spelling; mingw-w64 ships the
// same declarations as <eventtoken.h>, and Linux file systems tell the two apart.
#pragma once
#include <eventtoken.h>
