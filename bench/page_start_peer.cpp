// The yardstick of the page start-up and idle benchmarks: a bare WebKitGTK
// program of ours that opens a 1,200 x 700 window on the launcher's embedded
// page (served from the same table, with the same lookup and policy) under
// the page tests' stand-in bridge, and prints "OVERVIEW" when the page's
// first overview call is answered. It then runs until it is killed.
//
//   page_start_peer              the page start-up's answers (no account)
//   page_start_peer sign-in|home the answers of the page tour's views of that
//                                name (the demo's content; the demo site's
//                                playlist, from 127.0.0.1:5590), sound
//                                allowed to start; prints "PLAYING" when the
//                                page plays sound
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/launcher_context.hpp"

namespace bench {
std::span<const launcher_lib::shell::EmbeddedFile> stand_in_files();
}

namespace {

using namespace launcher_lib;

constexpr const char* kAnswers = R"JS(
window.__STANDIN_SCRIPT__ = {
  overview: { resolve: { update: { phase: "checking", done: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0,
    etaSecs: null, version: null, message: null, launcher: null, beta: false },
    installDir: "/home/joueur/Avorane", version: "0.4.0" } },
  restore: { resolve: null },
};
)JS";

constexpr const char* kWatch = R"JS(
window.__standIn.onAnswer = (command) => {
  if (command === "overview") window.webkit.messageHandlers.bench.postMessage("overview");
};
)JS";

// The tour's answers, with the sign-in view's change when asked for.
std::string tour_answers(std::string_view view) {
  std::string_view tour;
  for (const auto& file : bench::stand_in_files()) {
    if (file.key == "/tour.js") tour = file.bytes;
  }
  std::string body = "window.__STANDIN_SCRIPT__ = (() => { const tour = (\n" + std::string(tour) +
                     "\n); const answers = tour.answers(Date.now());\n";
  if (view == "sign-in") body += "answers.restore = { resolve: null };\n";
  // The demo site's playlist, as the launcher's core gives it.
  body +=
      "answers.playlist = { resolve: [[\"Aube sur Avorane\", \"aube-sur-avorane\"], [\"Marche des éclats\", "
      "\"marche-des-eclats\"], [\"Veille au phare\", \"veille-au-phare\"]].map(([title, file]) => "
      "({ title, url: `http://127.0.0.1:5590/media/musique/${file}.ogg` })) };\n";
  return body + "return answers; })();\n";
}

const shell::EmbeddedFile& stand_in_bridge() {
  for (const auto& file : bench::stand_in_files()) {
    if (file.key == "/stand-in-bridge.js") return file;
  }
  return bench::stand_in_files().front();
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const shell::Context*>(data);
  const shell::AssetResponse answer = shell::serve_asset(*context, webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static const shell::Context context = shell::launcher_context(shell::page_assets());

  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web, "avorane", serve, const_cast<shell::Context*>(&context), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "avorane");

  const std::string_view view = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, view.empty() ? std::string(kAnswers) : tour_answers(view));
  add_script(content, std::string(stand_in_bridge().bytes));
  add_script(content, kWatch);
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     std::puts("OVERVIEW");
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Avorane");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 700);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // As the launcher does, the page's playlist may start with sound.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", view.empty() ? WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND : WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* web_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                                "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_signal_connect(web_view, "notify::is-playing-audio", G_CALLBACK(+[](WebKitWebView* playing, GParamSpec*, gpointer) {
                     if (webkit_web_view_is_playing_audio(playing)) {
                       std::puts("PLAYING");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), web_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), "avorane://localhost/index.html");
  gtk_main();
  return 0;
}
