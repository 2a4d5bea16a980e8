// The asset generator, run by the build: compiles every file of a front-end
// folder into a C++ source of read-only data for the shell's asset table.
//
//   embed_assets FOLDER OUTPUT.cpp NAMESPACE FUNCTION
//
// writes OUTPUT.cpp defining `launcher_lib::shell::AssetTable NAMESPACE::FUNCTION()`:
// each file as one Brotli stream (22-bit window), keyed "/" + its path
// relative to FOLDER; the keys in a perfect-hash table (one hash, one
// comparison per lookup); the sorted SHA-256 hashes of the script files
// ("'sha256-<base64>'"); and for each HTML file the hashes of its inline
// scripts and styles. It fails when "index.html" holds an inline script, an
// inline style or an event handler attribute, so the page can run under a
// policy that admits its own files only.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;

struct File {
  std::string key;
  std::string bytes;
  std::string stored;
};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "embed_assets: %s\n", text.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("lecture impossible : " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes, const std::string& key) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("compression impossible : " + key);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) fail("SHA-256");
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)) + "'";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What an HTML document runs or styles inline.
struct Inline {
  std::vector<std::string> scripts;     // inline <script> bodies
  std::vector<std::string> styles;      // <style> bodies
  std::vector<std::string> attributes;  // style="..." and on...="..." attributes found
};

// A small tag scanner: enough for our own pages, which it only has to
// judge, never to render.
Inline scan_html(const std::string& html) {
  Inline found;
  const std::string text = lower(html);
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    if (text.compare(at, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", at + 4);
      at = end == std::string::npos ? text.size() : end + 3;
      continue;
    }
    const std::size_t close = text.find('>', at);
    if (close == std::string::npos) break;
    const std::string tag = text.substr(at + 1, close - at - 1);
    std::size_t name_end = 0;
    while (name_end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[name_end])) != 0)) ++name_end;
    const std::string name = tag.substr(0, name_end);
    // Attributes: a name right after white space, followed by "=".
    bool has_src = false;
    for (std::size_t i = name_end; i < tag.size(); ++i) {
      if (std::isspace(static_cast<unsigned char>(tag[i])) == 0) continue;
      std::size_t j = i + 1;
      while (j < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[j])) != 0 || tag[j] == '-')) ++j;
      const std::string attribute = tag.substr(i + 1, j - i - 1);
      if (attribute.empty()) continue;
      if (attribute == "src") has_src = true;
      if (attribute == "style" || (attribute.size() > 2 && attribute.starts_with("on"))) {
        found.attributes.push_back(attribute);
      }
    }
    at = close + 1;
    if (name == "script" || name == "style") {
      const std::string end_tag = "</" + name;
      const std::size_t end = text.find(end_tag, at);
      if (end == std::string::npos) break;
      if (name == "style") {
        found.styles.push_back(html.substr(at, end - at));
      } else if (!has_src) {
        found.scripts.push_back(html.substr(at, end - at));
      }
      at = end;
    }
  }
  return found;
}

std::string literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 16);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 64 == 0) out += i == 0 ? "\"" : "\"\n    \"";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  if (bytes.empty()) out += "\"";
  out += "\"";
  return out;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The first seed under which every key has a slot of its own, in the
// smallest power-of-two table at least twice the number of keys.
std::pair<std::uint64_t, std::size_t> perfect_hash(const std::vector<File>& files) {
  std::size_t size = 1;
  while (size < 2 * files.size()) size *= 2;
  for (;; size *= 2) {
    for (std::uint64_t seed = 0; seed < 100000; ++seed) {
      std::vector<bool> used(size, false);
      bool clash = false;
      for (const File& file : files) {
        const std::size_t slot = launcher_lib::shell::asset_hash(file.key, seed) & (size - 1);
        if (used[slot]) {
          clash = true;
          break;
        }
        used[slot] = true;
      }
      if (!clash) return {seed, size};
    }
  }
}

void write_if_changed(const fs::path& output, const std::string& text) {
  std::error_code error;
  if (fs::exists(output, error) && read_file(output) == text) return;
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("écriture impossible : " + temporary.string());
  }
  fs::rename(temporary, output, error);
  if (error) fail("renommage impossible : " + output.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage : embed_assets DOSSIER SORTIE.cpp ESPACE FONCTION");
  const fs::path folder = argv[1];
  const fs::path output = argv[2];
  const std::string name_space = argv[3];
  const std::string function = argv[4];

  std::vector<File> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    File file;
    file.key = "/" + fs::relative(it->path(), folder).generic_string();
    file.bytes = read_file(it->path());
    files.push_back(std::move(file));
  }
  if (error) fail("dossier illisible : " + folder.string() + " : " + error.message());
  std::ranges::sort(files, {}, &File::key);

  std::vector<std::string> script_hashes;
  struct OwnHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
  };
  std::map<std::string, OwnHashes> page_hashes;
  for (File& file : files) {
    file.stored = compress(file.bytes, file.key);
    if (ends_with(file.key, ".js")) script_hashes.push_back(sha256_source(file.bytes));
    if (ends_with(file.key, ".html")) {
      const Inline found = scan_html(file.bytes);
      if (file.key == "/index.html" && (!found.scripts.empty() || !found.styles.empty() || !found.attributes.empty())) {
        fail(folder.string() +
             "/index.html contient du script ou du style en ligne : la page ne "
             "doit charger que ses propres fichiers");
      }
      OwnHashes& own = page_hashes[file.key];
      for (const std::string& script : found.scripts) own.scripts.push_back(sha256_source(script));
      for (const std::string& style : found.styles) own.styles.push_back(sha256_source(style));
      std::ranges::sort(own.scripts);
      std::ranges::sort(own.styles);
    }
  }
  std::ranges::sort(script_hashes);

  const auto [seed, size] = perfect_hash(files);
  std::vector<const File*> slots(size, nullptr);
  for (const File& file : files) slots[launcher_lib::shell::asset_hash(file.key, seed) & (size - 1)] = &file;

  std::ostringstream out;
  out << "// Generated by embed_assets from " << folder.filename().string() << "/; do not edit.\n"
      << "#include <string_view>\n\n#include \"shell/assets.hpp\"\n\n"
      << "namespace {\n\nusing namespace std::string_view_literals;\n"
      << "using launcher_lib::shell::AssetRecord;\nusing launcher_lib::shell::PageHashes;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes, " << files[i].stored.size()
        << " stored\nconstexpr std::string_view kFile" << i << " = " << literal(files[i].stored) << "sv;\n\n";
  }
  out << "constexpr AssetRecord kSlots[" << size << "] = {\n";
  for (const File* slot : slots) {
    if (slot == nullptr) {
      out << "    {},\n";
    } else {
      const auto index = static_cast<std::size_t>(slot - files.data());
      out << "    {" << cpp_string(slot->key) << "sv, kFile" << index << "},\n";
    }
  }
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& hash : script_hashes) out << "    " << cpp_string(hash) << "sv,\n";
  if (script_hashes.empty()) out << "    \"\"sv,\n";
  out << "};\n\n";
  const auto hash_list = [&out](std::string_view name, std::size_t index, const std::vector<std::string>& hashes) {
    out << "constexpr std::string_view " << name << index << "[] = {";
    for (const std::string& hash : hashes) out << cpp_string(hash) << "sv, ";
    if (hashes.empty()) out << "\"\"sv";
    out << "};\n";
  };
  std::size_t page_index = 0;
  for (const auto& [page, own] : page_hashes) {
    hash_list("kScripts", page_index, own.scripts);
    hash_list("kStyles", page_index, own.styles);
    ++page_index;
  }
  out << "\nconst PageHashes kPages[] = {\n";
  page_index = 0;
  for (const auto& [page, own] : page_hashes) {
    out << "    {" << cpp_string(page) << "sv, {kScripts" << page_index << ", " << own.scripts.size() << "}, {kStyles"
        << page_index << ", " << own.styles.size() << "}},\n";
    ++page_index;
  }
  if (page_hashes.empty()) out << "    {},\n";
  out << "};\n\nconst launcher_lib::shell::AssetData kData{\n    " << seed << "ULL, kSlots,\n    {kScriptHashes, "
      << script_hashes.size() << "},\n    {kPages, " << page_hashes.size() << "}};\n\n}  // namespace\n\n"
      << "namespace " << name_space << " {\n"
      << "launcher_lib::shell::AssetTable " << function << "() { return launcher_lib::shell::AssetTable(kData); }\n"
      << "}  // namespace " << name_space << "\n";
  write_if_changed(output, out.str());
  return 0;
}
