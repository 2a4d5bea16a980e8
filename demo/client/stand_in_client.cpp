// The stand-in game client. It records what it was started with in the file
// named by STAND_IN_CLIENT_RECORD (written whole, then renamed into place):
//
//   {"args": [...], "address": TOLVA_SERVER_ADDRESS or null, "folder": working folder,
//    "inputLength": bytes read, "ticketLine": 64 hex digits and a line feed then end,
//    "inputSha256": digest of what was read}
//
// The ticket itself is never written anywhere. STAND_IN_CLIENT_MODE chooses
// how the input is treated: "read" (default) reads it to its end, "close"
// closes it at once and then waits to be killed (10 s at most), "exit" ends
// at once. With
// STAND_IN_CLIENT_WINDOW set (the demo) it shows a small window saying how it
// was opened and whether a ticket arrived.
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if defined(STAND_IN_CLIENT_WINDOW)
#include <gtk/gtk.h>
#endif

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  for (const unsigned char byte : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    out += hex;
  }
  return out;
}

bool is_ticket_line(std::string_view input) {
  if (input.size() != 65 || input.back() != '\n') return false;
  for (const char c : input.substr(0, 64)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string read_all_input() {
  std::string input;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<std::size_t>(n));
  }
  return input;
}

bool write_record(const char* path, const std::string& text) {
  const std::string temporary = std::string(path) + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) return false;
  return std::rename(temporary.c_str(), path) == 0;
}

#if defined(STAND_IN_CLIENT_WINDOW)
void show_window(int argc, char** argv, const std::string& message) {
  if (!gtk_init_check(&argc, &argv)) return;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Avorane (démo)");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 160);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* mode_value = std::getenv("STAND_IN_CLIENT_MODE");
  const std::string_view mode = mode_value != nullptr ? mode_value : "read";
  if (mode == "exit") return 0;
  std::string input;
  if (mode == "close") {
    ::close(0);
    // Until the launcher kills it; should the ticket have got into the pipe
    // first, the alarm ends it rather than leaving it behind.
    ::alarm(10);
    for (;;) ::pause();
  }
  input = read_all_input();

  const char* address = std::getenv("TOLVA_SERVER_ADDRESS");
  std::vector<char> folder(4096);
  const bool have_folder = ::getcwd(folder.data(), folder.size()) != nullptr;
  std::string record = "{\"args\":[";
  for (int i = 1; i < argc; ++i) record += (i > 1 ? "," : "") + json_string(argv[i]);
  record += "],\"address\":";
  record += address != nullptr ? json_string(address) : "null";
  record += ",\"folder\":" + (have_folder ? json_string(folder.data()) : std::string("null"));
  record += ",\"inputLength\":" + std::to_string(input.size());
  const bool ticket = is_ticket_line(input);
  record += std::string(",\"ticketLine\":") + (ticket ? "true" : "false");
  record += ",\"inputSha256\":" + json_string(sha256_hex(input)) + "}";
  explicit_bzero(input.data(), input.size());

  if (const char* path = std::getenv("STAND_IN_CLIENT_RECORD"); path != nullptr && *path != '\0') {
    if (!write_record(path, record)) return 1;
  }
#if defined(STAND_IN_CLIENT_WINDOW)
  if (std::getenv("STAND_IN_CLIENT_WINDOW") != nullptr) {
    std::string language = "aucune";
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg.starts_with("--langue=")) language = std::string(arg.substr(9));
    }
    std::string message = "Avorane (démo)\n\n";
    message +=
        address != nullptr ? "Siège : bêta, serveur de test " + std::string(address) : std::string("Siège : serveur officiel");
    message += "\nLangue : " + language;
    message += ticket ? "\nTicket reçu." : "\nAucun ticket reçu.";
    show_window(argc, argv, message);
  }
#endif
  return 0;
}
