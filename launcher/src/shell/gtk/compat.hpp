// What the backend needs of the WebKitGTK and GTK versions it is built on.
#pragma once

#include <webkit2/webkit2.h>

// Script message handlers with a reply (the page's calls) and
// webkit_web_view_call_async_javascript_function (the events) came with 2.40;
// finishing a scheme request with a response (the security policy header)
// with 2.36.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (script message handlers with reply)"
#endif
