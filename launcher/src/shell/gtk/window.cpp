/*
 * Puts the launcher's web page in a GTK window and carries everything that passes between the page
 * and the rest of the program. The constructor builds the web context, the view and the window;
 * show() then loads the page, whose files on_scheme_request serves from the shared context. A page
 * message goes through on_message and handle_message, which route it to a shell operation or the
 * invoke hook, and its answer returns through a Responder to the main thread. Events go the other
 * way through deliver(). Destroying the window nulls window_ and view_, which the methods test
 * before using them, and ends the main loop.
 */
#include "shell/gtk/window.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <exception>
#include <utility>

#include "common/log_text.hpp"
#include "shell/gtk/app.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/dispatch.hpp"
#include "shell/gtk/languages.hpp"
#include "shell/gtk/rendering.hpp"
#include "shell/log.hpp"

namespace launcher_lib::shell::gtk {

namespace {

// The "script-message-with-reply-received" signal in the constructor spells this name again as its
// detail; the two must change together or no message reaches on_message.
constexpr const char* kChannel = "avorane";
constexpr const char* kPickerTitle = "Dossier d'installation d'Avorane";
// What the page sends is logged escaped and cut after this many characters.
constexpr std::size_t kLoggedPageText = 200;

std::string page_text(std::string_view text) { return common::log_safe(text, kLoggedPageText); }

// The page's pending answer: WebKit's reply object and the script context its
// value is made in. Released on the main thread only (see dispatch).
struct PendingReply {
  // Both are references of our own: WebKit's handler returns before most answers exist, so the
  // objects must outlive the signal that brought them.
  WebKitScriptMessageReply* reply;
  JSCContext* js;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would release the same two references twice, so this is shared through a shared_ptr
  // instead.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }

  // `text` is the whole envelope built by reply_text, with the call's id and its outcome. A
  // rejected command therefore also travels as a returned value; WebKit's own error path is kept
  // for text that does not parse as JSON.
  void send(const std::string& text) const {
    JSCValue* value = jsc_value_new_from_json(js, text.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "réponse du pont illisible");
      return;
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// A responder whose answer travels back to the page on the main thread, from
// whichever thread answers. `command` is the call's name as logged.
Responder reply_responder(std::shared_ptr<PendingReply> pending, std::int64_t id, std::string command) {
  // The lambda is mutable because it gives its reference away when it answers; from a const
  // lambda, std::move would only copy the pointer.
  return Responder([pending = std::move(pending), id, command = std::move(command)](bool ok, Json value) mutable {
    std::string text = reply_text(id, ok, value);
    logger()->debug("réponse à la page command={} ok={}", command, ok);
    // Moving `pending` into the task leaves this lambda without a reference, so the last release
    // follows the send on the main thread and not on the thread that answered.
    dispatch([owned = std::move(pending), text = std::move(text)] { owned->send(text); });
  });
}

// The hooks run inside callbacks made by GLib and WebKit, which are C code that an exception must
// not unwind through. Whatever is thrown is logged under `what` and goes no further.
void guarded(std::string_view what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    logger()->error("{} interrompu par une exception error={}", what, error.what());
  } catch (...) { logger()->error("{} interrompu par une exception error=inconnue", what); }
}

}  // namespace

// The address of a Picker is the user data of its dialog's "response" signal, so each one lives on
// the heap and stays put while pickers_ grows or shrinks. It holds a reference on the dialog,
// which finish_picker releases.
struct Window::Picker {
  Window* owner;
  GtkFileChooserNative* dialog;
  PickDone done;
};

// Nothing is visible or loaded yet when this returns; show() does both. The order matters: the
// scheme and the bridge must be in place before the view that uses them loads its first address.
Window::Window(std::shared_ptr<const Context> context, Hooks hooks) : context_(std::move(context)), hooks_(std::move(hooks)) {
  const WindowConfig& config = context_->window;
  const ChildOutputToLog captured;

  web_context_ = webkit_web_context_new();
  // The player's languages, as the environment names them, even when the
  // system has no locale made for them.
  if (const std::vector<std::string> languages = preferred_languages(g_get_language_names()); !languages.empty()) {
    // The array borrows the strings of `languages`, which lives until the end of this if, and ends
    // with a null pointer as WebKit expects of a string list.
    std::vector<const char*> names;
    for (const std::string& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context_, names.data());
  }
  webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // A custom scheme has none of the standing of https by default. Secure keeps its content from
  // being treated as insecure, and CORS-enabled lets requests to it follow the usual cross-origin
  // rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  content_ = webkit_user_content_manager_new();
  const std::string bridge(bridge_script());
  const char* allowed[] = {"avorane://localhost/*", nullptr};
  // Injected at document start, the bridge exists before any script of the page runs. The
  // top-frame limit and the address pattern keep it out of inner frames and foreign documents.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens.
  g_signal_connect(content_, "script-message-with-reply-received::avorane", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kChannel, nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                               "javascript-can-open-windows-automatically", FALSE, nullptr);
  // The site's playlist starts with the window, sound included: the page
  // is ours and plays nothing else.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager and policies can only be given at construction, hence
  // g_object_new. The view takes its own references, so the local ones on settings and policies
  // are dropped below, while web_context_ and content_ are kept for the destructor.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_,
                                       "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  fit_rendering(view_, machine_gl_renderer());
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::is-playing-audio", G_CALLBACK(on_playing_audio), this);
  // GTK sizes a window that cannot be resized from what its content requests and not from its
  // default size, so without this request such a window would shrink around the view.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.width, config.height);
  // The page's own background from the first frame, before it is drawn.
  GdkRGBA background{};
  // A colour that GDK cannot parse leaves view and window with their default backgrounds; the CSS
  // rule below is thus built only from text GDK accepted.
  const bool has_background = gdk_rgba_parse(&background, config.background.c_str()) != FALSE;
  if (has_background) webkit_web_view_set_background_color(view_, &background);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations ? TRUE : FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (const Icon& icon = context_->window_icon; !icon.rgba.empty()) {
    // The bytes are not copied: the pixbuf reads the context's own icon, which must stay alive and
    // unchanged while GTK uses it. Rows are packed at four bytes per pixel, so an icon 64 pixels
    // wide has rows of 256 bytes and 64 rows need 16384.
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(pixels);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  if (has_background) {
    GtkCssProvider* style = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + config.background + "; }";
    if (gtk_css_provider_load_from_data(style, rule.c_str(), -1, nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(style),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(style);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // The GDK window that on_realize configures does not exist before this signal.
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  follow_window_visibility(window_, GTK_WIDGET(view_));
}

// Works both for a window still open and for one already destroyed, in which case on_destroy has
// nulled the pointers and only the sources, the content manager and the context are left to
// release.
Window::~Window() {
  // The idle callback holds a bare pointer to this object and would otherwise run after it is
  // gone.
  if (closing_source_ != 0) g_source_remove(closing_source_);
  while (!pickers_.empty()) finish_picker(pickers_.front().get(), std::nullopt);
  if (window_ != nullptr) {
    // Disconnected before the destroy, so that on_destroy does not run from here and quit a main
    // loop. The view goes with the window that contains it, which is why its handlers are removed
    // first as well.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kChannel);
  g_object_unref(content_);
  g_object_unref(web_context_);
}

// Does nothing once the window is gone. The focus is given to the view so that the keyboard
// reaches the page without a first click.
void Window::show() {
  if (window_ == nullptr) return;
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  const std::string url = start_url(context_->window);
  logger()->debug("ouverture de la page url={}", url);
  // WebKit starts its web and network processes for the first load.
  const ChildOutputToLog captured;
  webkit_web_view_load_uri(view_, url.c_str());
}

// Destroys the window directly, without a "delete-event", so the `closable` setting is not
// consulted here. That is also why ExitRequested is raised in this method; exit_requested_ is
// shared with on_delete so that the two paths raise it once between them.
void Window::close() {
  if (window_ == nullptr) return;
  if (!exit_requested_) {
    exit_requested_ = true;
    if (hooks_.on_run_event) guarded("événement de fin", [&] { hooks_.on_run_event(handle_, RunEvent::ExitRequested); });
  }
  gtk_widget_destroy(window_);  // on_destroy ends the main loop
}

// Hands an event to the page without waiting for it. With the window closed the event is dropped,
// and a failure in the page is only logged.
void Window::deliver(const std::string& event, const std::string& payload_json) {
  if (view_ == nullptr) return;
  // GVariant strings must be valid UTF-8, so other text is turned away before g_variant_new_string
  // sees it.
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    logger()->warn("événement non transmis à la page event={} error=texte invalide", event);
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The two texts become arguments of the script, not parts of its source, so quotes or line
  // breaks in them need no escaping. An event "maj" with payload {"n":1} arrives as two strings,
  // the second still JSON text.
  g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload_json.c_str()));
  // g_variant_dict_end returns a floating value; sinking it makes the reference ours, to be
  // released after the call.
  GVariant* packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
  // A document where the bridge is not installed ignores the event instead of raising an error.
  static constexpr const char* kBody =
      "const bridge = window.__AVORANE__;"
      "if (bridge !== undefined) bridge.__deliver(event, payload);";
  webkit_web_view_call_async_javascript_function(
      view_, kBody, -1, packed, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          logger()->debug("événement non remis à la page error={}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
  g_variant_unref(packed);
}

// `body` is the body of an async function, so it must use return to give a result: "return 1 + 1;"
// yields the text "2". `done` gets that JSON text or the error, at once when the window is closed
// and otherwise later from the main loop.
void Window::evaluate(const std::string& body, EvalDone done) {
  if (view_ == nullptr) {
    if (done) done(std::unexpected("fenêtre fermée"));
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the callback allocated at the end of this call, so it is freed on every way
        // out.
        std::unique_ptr<EvalDone> owned(static_cast<EvalDone*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::expected<std::string, std::string> outcome;
        if (value == nullptr) {
          outcome = std::unexpected(error != nullptr ? error->message : "erreur inconnue");
        } else {
          // A result with no JSON form, such as undefined, gives a null pointer here and is
          // reported as "null".
          char* json = jsc_value_to_json(value, 0);
          outcome = json != nullptr ? std::string(json) : std::string("null");
          g_free(json);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        if (*owned) (*owned)(std::move(outcome));
      },
      new EvalDone(std::move(done)));
}

// Returns as soon as the dialog is shown; the choice comes later through finish_picker, which
// calls `done` with the folder or with nothing.
void Window::pick_folder(PickDone done, const std::filesystem::path& start) {
  if (window_ == nullptr) {
    if (done) done(std::nullopt);
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(kPickerTitle, GTK_WINDOW(window_),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choisir", "_Annuler");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Where the installation lies rather than the empty recent files.
  std::error_code ec;
  // The overload with an error code does not throw on a folder that cannot be examined. An empty,
  // missing or refused start folder just leaves the dialog where GTK opens it.
  const bool placed = !start.empty() && std::filesystem::is_directory(start, ec) &&
                      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str()) != FALSE;
  logger()->debug("sélecteur de dossier ouvert dossier={}", placed ? start.string() : std::string("récents"));

  auto& picker = pickers_.emplace_back(std::make_unique<Picker>(Picker{this, dialog, std::move(done)}));
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), picker.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Window::on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* picker = static_cast<Picker*>(data);
  std::optional<std::filesystem::path> folder;
  // Any other response, cancelling and closing included, leaves `folder` empty, as does a choice
  // that has no local path.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
      folder = std::filesystem::path(name);
      g_free(name);
    }
  }
  picker->owner->finish_picker(picker, std::move(folder));
}

// Reached from the dialog's response, from on_destroy and from the destructor. The entry leaves
// pickers_ before `done` runs, so a nested call for the same picker finds nothing, and the loops
// that empty the list move forward.
void Window::finish_picker(Picker* picker, std::optional<std::filesystem::path> folder) {
  const auto found = std::find_if(pickers_.begin(), pickers_.end(), [&](const auto& entry) { return entry.get() == picker; });
  if (found == pickers_.end()) return;
  std::unique_ptr<Picker> owned = std::move(*found);
  pickers_.erase(found);
  // Disconnected before hiding, so that the dialog cannot send another response for a picker being
  // finished.
  g_signal_handlers_disconnect_by_data(owned->dialog, owned.get());
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(owned->dialog));
  g_object_unref(owned->dialog);
  // Called exactly once, whatever ended the picker.
  if (owned->done) guarded("réponse du sélecteur de dossier", [&] { owned->done(std::move(folder)); });
}

// ---- asset server ----

void Window::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<Window*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer = serve_asset(*window->context_, uri != nullptr ? uri : "");
  // A failed lookup is only logged; its status and body still go to the page as an ordinary
  // response.
  if (answer.status != 200) {
    logger()->warn("ressource de la page introuvable uri={} status={}", page_text(uri != nullptr ? uri : ""), answer.status);
  }
  const auto size = static_cast<gint64>(answer.body.size());
  // This copies the body, because WebKit may read the stream after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
  // Makes WebKit keep to the declared type instead of guessing one from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (answer.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- page bridge ----

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Window*>(self)->handle_message(value, reply);
  // TRUE tells WebKit that the reply is taken care of, whether it was sent already or waits in a
  // PendingReply.
  return TRUE;
}

void Window::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "message du pont illisible");
    return;
  }
  // The message may carry the player's password: each copy of it made here
  // is wiped before it is released.
  char* raw = jsc_value_to_string(value);
  std::string text = raw != nullptr ? raw : "";
  // Unlike memset, explicit_bzero is not removed by the optimiser when the memory is freed right
  // after.
  if (raw != nullptr) explicit_bzero(raw, std::strlen(raw));
  g_free(raw);
  auto call = take_call(text);
  // Without a readable call there is no id to answer under, so this refusal uses WebKit's error
  // path. From here on every outcome goes through the responder.
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const std::string logged = page_text(call->command);
  Responder respond = reply_responder(std::move(pending), call->id, logged);

  // The address is read again for each message, so routing judges the page that is loaded now. No
  // view or no address gives an empty text.
  const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  const Routing routing = route_call(*context_, page != nullptr ? page : "", call->command);
  logger()->debug("commande de la page command={}", logged);
  switch (routing.route) {
    case Route::Refused:
      logger()->warn("commande de la page refusée command={} error={}", logged, page_text(routing.refusal));
      respond.reject(Json(routing.refusal));
      return;
    case Route::Shell: handle_shell_operation(*call, std::move(respond)); return;
    case Route::Command:
      if (!hooks_.invoke) {
        respond.reject(Json(fmt::format("commande inconnue : {}", call->command)));
        return;
      }
      guarded("commande de la page", [&] {
        hooks_.invoke(handle_, Invocation{std::move(call->command), std::move(call->args), std::move(respond)});
      });
      return;
  }
}

// Each branch must settle `respond` itself, refusals included, since the page is waiting on it.
void Window::handle_shell_operation(const BridgeCall& call, Responder respond) {
  if (call.command == kEventListen || call.command == kEventUnlisten) {
    const auto event = call.args.find("event");
    if (event == call.args.end() || !event->is_string() || !valid_event_name(event->get<std::string>())) {
      respond.reject(Json("nom d'événement invalide"));
    } else {
      // No subscription is recorded here: deliver() passes every event to the bridge in the page.
      // Only the event's name is checked.
      respond.resolve(nullptr);
    }
  } else if (call.command == kWindowClose) {
    respond.resolve(nullptr);
    // This goes through on_delete, so `closable` can still keep the window open, unlike with
    // close(). The answer is given first, while there is still a page to receive it.
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  } else if (call.command == kWindowMinimize) {
    if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
    respond.resolve(nullptr);
  } else if (call.command == kWindowStartDragging) {
    // The window system takes over the drag from a real press, so the button, position and time
    // saved by on_button_press are needed; a page asking without one is refused.
    if (window_ == nullptr || !press_.down) {
      respond.reject(Json("déplacement impossible : aucun bouton de la souris enfoncé"));
      return;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.x_root, press_.y_root, press_.time);
    respond.resolve(nullptr);
  } else if (call.command == kWindowToggleMaximize) {
    if (window_ == nullptr || !context_->window.maximizable) {
      respond.reject(Json("la fenêtre ne s'agrandit pas"));
      return;
    }
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
    respond.resolve(nullptr);
  } else {
    respond.reject(Json(fmt::format("opération inconnue : {}", call.command)));
  }
}

// ---- navigation and window ----

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    logger()->warn("nouvelle fenêtre refusée");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as those on responses, are left to WebKit's default by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    logger()->warn("navigation refusée hors de l'application uri={}", page_text(uri != nullptr ? uri : ""));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  logger()->warn("nouvelle fenêtre refusée");
  // No view is returned, so a request for a new window that gets this far opens nothing.
  return nullptr;
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // A double click also sends GDK_2BUTTON_PRESS, which is skipped because its plain presses are
  // already recorded. Positions are relative to the screen, as the move needs, and lose their
  // fraction: 812.7 is kept as 812.
  if (event->type == GDK_BUTTON_PRESS) {
    window->press_ = Press{true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;  // the page gets the press as usual
}

gboolean Window::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<Window*>(self)->press_.down = false;
  return FALSE;
}

// Runs when the window manager or gtk_window_close asks to close. TRUE stops the close, FALSE lets
// GTK destroy the window.
gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (!window->context_->window.closable) return TRUE;
  if (!window->exit_requested_) {
    window->exit_requested_ = true;
    if (window->hooks_.on_run_event) {
      guarded("événement de fin", [&] { window->hooks_.on_run_event(window->handle_, RunEvent::ExitRequested); });
    }
  }
  return FALSE;  // the window goes: on_destroy
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // Cleared before the pickers are finished, so that a callback run from there already sees the
  // window as closed: pick_folder, for one, then answers with nothing at once.
  window->window_ = nullptr;
  window->view_ = nullptr;
  while (!window->pickers_.empty()) window->finish_picker(window->pickers_.front().get(), std::nullopt);
  // gtk_main_quit is only valid inside a running loop, and the window may go before one has
  // started.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Window::on_realize(GtkWidget* widget, gpointer self) {
  const WindowConfig& config = static_cast<Window*>(self)->context_->window;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return;
  // The list starts from MOVE and adds what the settings allow, because together with GDK_FUNC_ALL
  // the other flags would be taken away instead. A window that can only be minimised and closed
  // gets MOVE, MINIMIZE and CLOSE.
  int functions = GDK_FUNC_MOVE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

void Window::on_playing_audio(WebKitWebView* view, GParamSpec*, gpointer) {
  logger()->debug(webkit_web_view_is_playing_audio(view) ? "la page joue du son" : "la page ne joue plus de son");
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<Window*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "plantage"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "mémoire"
                                                                         : "demande";
  logger()->error("processus de la page arrêté reason={}", why);
  // Nothing to bring back when the window is gone, on its way out, or already has a close queued.
  if (window->window_ == nullptr || window->exit_requested_ || window->closing_source_ != 0) return;
  // The window would keep its last frame for good, with nothing in it
  // answering the player: the page comes back (the state lives in the core;
  // the page subscribes and asks for it again as at start), unless it could
  // not stay up the last time either.
  const auto again = std::chrono::duration_cast<std::chrono::microseconds>(window->context_->window.page_crash_again);
  // Gives up when the reload never finished, or finished too recently, counted in the microseconds
  // of g_get_monotonic_time. With a limit of 10 s and a reload finished at 5,000,000, a stop at
  // 12,000,000 closes the window (7,000,000 is under 10,000,000), while one at 20,000,000 reloads
  // again.
  if (window->page_reloading_ ||
      (window->page_reloaded_at_ && g_get_monotonic_time() - *window->page_reloaded_at_ < again.count())) {
    logger()->error("processus de la page arrêté de nouveau aussitôt : fermeture de la fenêtre");
    // Closing destroys the view, which is still emitting this very signal, so it waits for the
    // main loop. The source's id is kept for the destructor to cancel.
    window->closing_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* closing = static_cast<Window*>(data);
          // Cleared first because the source removes itself on return; the destructor must not
          // remove it a second time.
          closing->closing_source_ = 0;
          closing->close();
          return G_SOURCE_REMOVE;
        },
        window);
    return;
  }
  window->page_reloading_ = true;
  // The delay runs from the end of a reload, so the old time is forgotten until on_load_changed
  // sets the new one.
  window->page_reloaded_at_.reset();
  const std::string url = start_url(window->context_->window);
  logger()->warn("rechargement de la page url={}", url);
  webkit_web_view_load_uri(window->view_, url.c_str());
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // The first load of the page passes here too and is ignored; only a reload after a stopped
  // process starts the clock.
  if (event != WEBKIT_LOAD_FINISHED || !window->page_reloading_) return;
  window->page_reloading_ = false;
  window->page_reloaded_at_ = g_get_monotonic_time();
  logger()->info("page rechargée");
}

}  // namespace launcher_lib::shell::gtk
