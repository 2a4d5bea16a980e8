#include "shell/gtk/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <cstring>
#include <string_view>

#include "shell/log.hpp"

namespace launcher_lib::shell::gtk {

namespace {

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

// Mesa lists a software rasteriser as an EGL device marked
// EGL_MESA_device_software, and each GPU it can drive as a device of its own
// (EGL_EXT_device_enumeration, no display opened nor driver loaded: about a
// millisecond). Only a machine whose every device is a software one draws
// in software whatever display it shows on; one with a GPU keeps WebKit's
// choices, even where its display happens not to use it.
GlRenderer enumerated_renderer() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_word(client, "EGL_EXT_device_enumeration") && !has_word(client, "EGL_EXT_device_base")) {
    return GlRenderer::Hardware;
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_device == nullptr) return GlRenderer::Hardware;
  std::array<EGLDeviceEXT, 16> devices{};
  EGLint count = 0;
  if (query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) != EGL_TRUE || count <= 0) {
    return GlRenderer::Hardware;
  }
  for (EGLint i = 0; i < count; ++i) {
    if (!has_word(query_device(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS), "EGL_MESA_device_software")) {
      return GlRenderer::Hardware;
    }
  }
  return GlRenderer::Software;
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

// An animation that ran composited when the page went over to processor
// painting no longer has the window repainted for its frames: it moves on
// the screen only where something else has the page repainted. Each CSS
// animation of an element is started again where it stood, by its own
// rule (its play state still follows the style). Those of pseudo-elements
// cannot be: they are left as they are.
constexpr const char* kRestartAnimations = R"JS(
(() => {
  const times = new Map();
  for (const animation of document.getAnimations()) {
    const target = animation.effect?.target;
    if (!(animation instanceof CSSAnimation) || animation.playState !== "running") continue;
    if (!target || animation.effect.pseudoElement) continue;
    if (!times.has(target)) times.set(target, new Map());
    times.get(target).set(animation.animationName, animation.currentTime);
  }
  for (const target of times.keys()) {
    const inline = target.style.animationName;
    target.style.animationName = "none";
    getComputedStyle(target).animationName;  // the style ends them here
    target.style.animationName = inline;
  }
  for (const [target, at] of times) {
    for (const animation of target.getAnimations()) {
      if (at.has(animation.animationName)) animation.currentTime = at.get(animation.animationName);
    }
  }
})();
)JS";

void restart_animations(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(
      view, kRestartAnimations, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          logger()->debug("animations de la page non relancées error={}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

}  // namespace

GlRenderer machine_gl_renderer() { return enumerated_renderer(); }

void fit_rendering(WebKitWebView* view, GlRenderer renderer) {
  if (renderer != GlRenderer::Software) return;
  logger()->info("rendu OpenGL logiciel : page dessinée sans composition accélérée");
  // WebKit paints the page's layers through GL once it has a context:
  // on a rasteriser that costs about a third of a core more, spread over
  // its threads, than painting on the processor directly. Read by the web
  // process at its start, which inherits this environment; a value the
  // user set stands.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Once the page is in: its first frames are drawn as WebKit would (the
  // page's scripts start sooner beside composited frames).
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(loaded),
                                                                      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
                     restart_animations(loaded);
                   }),
                   nullptr);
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
