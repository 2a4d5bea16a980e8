// How the window's page is drawn: WebKit's settings for the display's GL,
// and the page's drawing stopped while the window is not on screen.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace launcher_lib::shell::gtk {

// What draws this machine's GL, as EGL's list of devices tells it.
enum class GlRenderer {
  Hardware,  // a GPU, or nothing could be learnt: WebKit's own choices stand
  Software,  // a rasteriser on the processor only (Mesa's llvmpipe, softpipe)
};

GlRenderer machine_gl_renderer();

// Sets what fits the renderer on the view. With a software GL, compositing
// the page's layers costs several processor cores while its animations run
// (every frame goes through the rasteriser): once the page has loaded it is
// drawn without accelerated compositing (switched then, its start-up keeps
// the pace it has with compositing), its web process paints on the
// processor rather than through GL (set in this process's environment,
// which the web process inherits: call it before the page loads), and its
// animations may choose their own frame rate (the page then lowers that of
// its endless décor). With a GPU nothing changes.
void fit_rendering(WebKitWebView* view, GlRenderer renderer);

// Keeps the view unmapped while the window is minimised or unmapped. WebKit
// takes the page for hidden either way, but without accelerated compositing
// it goes on drawing it at full rate until the view itself is unmapped; the
// view is mapped again with the window.
void follow_window_visibility(GtkWidget* window, GtkWidget* view);

}  // namespace launcher_lib::shell::gtk
