// The GTK side of the application: the window, its web view, the asset
// server of the application's scheme and the page bridge. Main thread only;
// other threads reach it through GtkBackend, which dispatches.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"

namespace launcher_lib::shell::gtk {

class Window {
public:
  using PickDone = std::function<void(std::optional<std::filesystem::path>)>;
  using EvalDone = std::function<void(std::expected<std::string, std::string>)>;

  // Makes the hidden window and its web view.
  Window(std::shared_ptr<const Context> context, Hooks hooks);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // The handle given to the dispatcher with each command call.
  void attach(AppHandle handle) { handle_ = std::move(handle); }

  // Shows the window and loads the start page.
  void show();
  // Ends the application: ExitRequested, then the window goes (the main
  // loop ends with it).
  void close();
  bool closed() const { return window_ == nullptr; }

  void deliver(const std::string& event, const std::string& payload_json);
  // The folder picker, opened on `start` when it is an existing folder.
  void pick_folder(PickDone done, const std::filesystem::path& start = {});
  void evaluate(const std::string& body, EvalDone done);

private:
  struct Picker;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_playing_audio(WebKitWebView* view, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer picker);

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_shell_operation(const BridgeCall& call, Responder respond);
  void finish_picker(Picker* picker, std::optional<std::filesystem::path> folder);

  std::shared_ptr<const Context> context_;
  Hooks hooks_;
  AppHandle handle_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool exit_requested_ = false;

  // After the page's web process ended: the page is being loaded again, or
  // was, at this time of the monotonic clock (microseconds).
  bool page_reloading_ = false;
  std::optional<gint64> page_reloaded_at_;
  // The idle source that closes the window once the page could not stay up
  // (outside the web view's signal: the view goes with the window).
  guint closing_source_ = 0;

  // The last mouse press in the web view, for dragging the window.
  struct Press {
    bool down = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  } press_;

  std::list<std::unique_ptr<Picker>> pickers_;
};

}  // namespace launcher_lib::shell::gtk
