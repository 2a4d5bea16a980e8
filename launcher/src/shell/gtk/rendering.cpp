#include "shell/gtk/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <string_view>

namespace launcher_lib::shell::gtk {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  if (auto registered = spdlog::get("shell")) return registered;
  return spdlog::default_logger();
}

bool has_word(const char* list, std::string_view word) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == word) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// Mesa marks the device behind a software rasteriser with
// EGL_MESA_device_software (EGL_EXT_device_query gives the display's device).
GlRenderer x11_renderer(Display* xdisplay) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_word(client, "EGL_EXT_platform_x11") && !has_word(client, "EGL_KHR_platform_x11")) return GlRenderer::Hardware;
  if (!has_word(client, "EGL_EXT_device_query")) return GlRenderer::Hardware;
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (get_platform_display == nullptr || query_display == nullptr || query_device == nullptr) return GlRenderer::Hardware;
  EGLDisplay egl = get_platform_display(EGL_PLATFORM_X11_EXT, xdisplay, nullptr);
  if (egl == EGL_NO_DISPLAY) return GlRenderer::Hardware;
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(egl, &major, &minor) != EGL_TRUE) return GlRenderer::Hardware;
  GlRenderer renderer = GlRenderer::Hardware;
  EGLAttrib device = 0;
  if (query_display(egl, EGL_DEVICE_EXT, &device) == EGL_TRUE && device != 0) {
    const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
    if (has_word(extensions, "EGL_MESA_device_software")) renderer = GlRenderer::Software;
  }
  eglTerminate(egl);
  return renderer;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer view) {
  const bool hidden = (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
  auto* widget = GTK_WIDGET(view);
  if (hidden == !gtk_widget_get_child_visible(widget)) return FALSE;
  logger()->debug(hidden ? "fenêtre cachée : page cachée" : "fenêtre affichée : page affichée");
  // Unlike hiding the view, this keeps its size request: the window keeps
  // its layout.
  gtk_widget_set_child_visible(widget, hidden ? FALSE : TRUE);
  return FALSE;
}

}  // namespace

GlRenderer display_gl_renderer(GdkDisplay* display) {
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) return x11_renderer(gdk_x11_display_get_xdisplay(display));
  return GlRenderer::Hardware;
}

void fit_rendering(WebKitSettings* settings, GlRenderer renderer) {
  if (renderer != GlRenderer::Software) return;
  logger()->info("rendu OpenGL logiciel : page dessinée sans composition accélérée");
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "WebAnimationsCustomFrameRate") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

void follow_window_visibility(GtkWidget* window, GtkWidget* view) {
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), view);
}

}  // namespace launcher_lib::shell::gtk
