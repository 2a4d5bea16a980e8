/*
 * Turns a source folder into a release on disk: contents are stored under their digests, and JSON
 * texts refer to them by digest and size. `generate_release` walks the source, splits it into
 * client and pack files, and then builds the pack manifest, the optional lots with their index,
 * and last the release text. The order matters, since a digest can be written down only once the
 * content it names is final. At the end the texts go through the `distribution` and `pack`
 * parsers, and a refusal comes back as the error message, like the other failures.
 */
#include "testkit/release_generator.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "distribution/hasher.hpp"
#include "distribution/lots.hpp"

namespace testkit {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view pack_folder = "game";

// `path` is the name shown in the release and `file` is where the bytes lie. They part ways for
// pack files, whose `path` loses the folder prefix while `file` must stay usable for reading.
struct Published {
  std::string path;  // relative, "/"-separated
  fs::path file;
  bool executable = false;
  distribution::Blob blob;
};

// A failure to create the folders is not tested by itself: opening the file then fails, and the
// stream check reports it.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) { return std::unexpected("écriture impossible : " + path.string()); }
  return {};
}

distribution::Blob blob_of(std::string_view bytes) {
  distribution::Hasher h;
  h.update(bytes);
  return h.finish();
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) { return std::unexpected("lecture impossible : " + path.string()); }
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stores a content under its digest once; copies of one content share it.
std::expected<void, std::string> store(const fs::path& out, const distribution::Blob& blob, const fs::path& from) {
  const fs::path to = object_path(out, blob.sha256);
  std::error_code ec;
  // The name is the digest of the content, so a file already in place needs no second copy.
  if (fs::exists(to, ec)) { return {}; }
  fs::create_directories(to.parent_path(), ec);
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    return std::unexpected("copie impossible : " + from.string() + " : " + ec.message());
  }
  return {};
}

std::expected<void, std::string> store_bytes(const fs::path& out, const distribution::Blob& blob, std::string_view bytes) {
  return write_file(object_path(out, blob.sha256), bytes);
}

// Every regular file under `root`, sorted by relative path.
std::expected<std::vector<Published>, std::string> walk(const fs::path& root) {
  std::vector<Published> files;
  std::error_code ec;
  // On an error the iterator becomes the end iterator and `ec` stays set, so the loop stops and
  // the test after it tells a failure from a finished walk.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // This follows symbolic links, as does `stat` below: a link to a file is published with the
    // content of its target.
    if (!it->is_regular_file()) { continue; }
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) { return std::unexpected("fichier illisible : " + it->path().string()); }
    auto blob = distribution::hash_file(it->path());
    if (!blob) { return std::unexpected("fichier illisible : " + it->path().string() + " : " + blob.error().text()); }
    files.push_back({fs::relative(it->path(), root).generic_string(), it->path(), (st.st_mode & S_IXUSR) != 0, std::move(*blob)});
  }
  if (ec) { return std::unexpected("dossier illisible : " + root.string() + " : " + ec.message()); }
  // Directory order is unspecified. Sorting makes the manifest, the pack's identity and the cut
  // into lots the same for the same files.
  std::sort(files.begin(), files.end(), [](const Published& a, const Published& b) { return a.path < b.path; });
  return files;
}

// "executable" is written only when true. The ordered JSON type keeps keys in the order they are
// added, so the text is the same from run to run.
json file_json(const Published& f) {
  json j = {{"path", f.path}};
  if (f.executable) { j["executable"] = true; }
  j["size"] = f.blob.size;
  j["sha256"] = f.blob.sha256;
  return j;
}

json blob_json(const distribution::Blob& b) { return {{"size", b.size}, {"sha256", b.sha256}}; }

}  // namespace

// The first two characters of the digest name a subfolder: "abcd" lies at objets/ab/abcd below
// `out`.
fs::path object_path(const fs::path& out, std::string_view sha256) {
  return out / "objets" / std::string(sha256.substr(0, 2)) / std::string(sha256);
}

std::expected<GeneratedRelease, std::string> generate_release(const fs::path& source, const fs::path& out,
                                                              const ReleaseOptions& options) {
  auto all = walk(source);
  if (!all) { return std::unexpected(all.error()); }
  std::vector<Published> client;
  std::vector<Published> pack_files;
  for (Published& f : *all) {
    // The added "/" keeps names that merely begin alike, such as "games/a" or "game.txt", in the
    // client. "game/maps/a" goes to the pack as "maps/a".
    const bool in_pack = f.path.starts_with(std::string(pack_folder) + "/");
    if (in_pack) {
      f.path = f.path.substr(pack_folder.size() + 1);
      pack_files.push_back(std::move(f));
    } else {
      client.push_back(std::move(f));
    }
    // `f` has been moved from by now, so its blob and file are read from the element just added to
    // one of the lists.
    auto stored =
        store(out, (in_pack ? pack_files.back() : client.back()).blob, (in_pack ? pack_files.back() : client.back()).file);
    if (!stored) { return std::unexpected(stored.error()); }
  }
  // Also a precondition of `client.front()` further down. A pack without files is accepted.
  if (client.empty()) { return std::unexpected(std::string("aucun fichier du client dans ") + source.string()); }

  // The pack manifest; the pack's identity is the digest of its file list.
  json entries = json::array();
  std::string listing;
  for (const Published& f : pack_files) {
    entries.push_back({{"path", f.path}, {"size", f.blob.size}, {"sha256", f.blob.sha256}});
    listing += f.path + "\n" + f.blob.sha256 + "\n";
  }
  // Covers paths and digests in sorted order, so renaming a file or changing its content gives
  // another identity, while the manifest's settings have no part in it.
  const std::string pack_id = blob_of(listing).sha256;
  // This exact text is hashed, stored and later parsed; building it a second time for one of these
  // uses would risk a digest that does not match the stored bytes.
  const std::string manifest_text = json{
      {"format", 1},
      {"id", pack_id},
      {"settings", {{"webp_quality", 80}, {"lossy", json::array()}, {"brotli_quality", 11}}},
      {"files", entries}}.dump();
  const distribution::Blob manifest_blob = blob_of(manifest_text);
  if (auto s = store_bytes(out, manifest_blob, manifest_text); !s) { return std::unexpected(s.error()); }

  json pack = {{"id", pack_id}, {"manifest", blob_json(manifest_blob)}};
  if (options.lots) {
    // Distinct contents of at most 8 MiB, in manifest order, cut into lots.
    json lots = json::array();
    std::set<std::string> seen;
    std::string lot_bytes;
    json lot_files = json::array();
    // Stores the bytes gathered so far as one object and starts afresh. It does nothing when no
    // file is waiting, so the last call adds no empty lot after an exact cut.
    const auto close_lot = [&]() -> std::expected<void, std::string> {
      if (lot_files.empty()) { return {}; }
      const distribution::Blob lot_blob = blob_of(lot_bytes);
      if (auto s = store_bytes(out, lot_blob, lot_bytes); !s) { return s; }
      lots.push_back({{"sha256", lot_blob.sha256}, {"size", lot_blob.size}, {"files", lot_files}});
      lot_bytes.clear();
      lot_files = json::array();
      return {};
    };
    for (const Published& f : pack_files) {
      // The size is tested first, so an oversized file never enters `seen`. Files skipped here
      // remain available as single objects, stored in the first loop.
      if (f.blob.size > distribution::lots::max_entry_size || !seen.insert(f.blob.sha256).second) { continue; }
      auto bytes = read_file(f.file);
      if (!bytes) { return std::unexpected(bytes.error()); }
      lot_bytes += *bytes;
      // Entries follow the order of the bytes, so the position of a content in the lot is the sum
      // of the sizes before it.
      lot_files.push_back(json::array({f.blob.size, f.blob.sha256}));
      // The lot is closed after the file that reaches the limit, so it may exceed it: with a limit
      // of 10 and files of 6, 6 and 6 bytes, the lots hold 12 and 6.
      if (lot_bytes.size() >= options.lot_size) {
        if (auto c = close_lot(); !c) return std::unexpected(c.error());
      }
    }
    if (auto c = close_lot(); !c) return std::unexpected(c.error());
    const std::string index_text = json{{"format", 1}, {"lots", lots}}.dump();
    const distribution::Blob index_blob = blob_of(index_text);
    if (auto s = store_bytes(out, index_blob, index_text); !s) { return std::unexpected(s.error()); }
    pack["lots"] = blob_json(index_blob);
  }

  json client_json = json::array();
  for (const Published& f : client) { client_json.push_back(file_json(f)); }
  json mac_launcher = {
      {"latest", options.launcher_latest}, {"minimum", options.launcher_minimum}, {"download", options.launcher_download}};
  // The launcher's files are stored as objects like the others, with paths relative to the app
  // folder.
  if (options.launcher_app) {
    auto app = walk(*options.launcher_app);
    if (!app) { return std::unexpected(app.error()); }
    json app_json = json::array();
    for (const Published& f : *app) {
      if (auto s = store(out, f.blob, f.file); !s) { return std::unexpected(s.error()); }
      app_json.push_back(file_json(f));
    }
    mac_launcher["app"] = app_json;
  }
  // The top-level (Windows) build is a stand-in: the first client file under a plain name.
  const Published& first = client.front();
  json top_client =
      json::array({{{"path", "Avorane.exe"}, {"executable", true}, {"size", first.blob.size}, {"sha256", first.blob.sha256}}});
  const std::string release_text =
      json{
          {"format", 1},
          {"version", options.version},
          {"launcher",
           {{"latest", options.launcher_latest}, {"minimum", options.launcher_minimum}, {"download", options.launcher_download}}},
          {"client", top_client},
          {"pack", pack},
          {"platforms", {{"macos-x86_64", {{"launcher", mac_launcher}, {"client", client_json}, {"program", options.program}}}}}}
          .dump(1);
  // Written once the objects it names are stored, so the release file does not appear ahead of its
  // contents.
  if (auto s = write_file(out / options.release_file, release_text); !s) { return std::unexpected(s.error()); }

  // Read everything back the way the launcher will.
  auto release = distribution::Release::from_json(release_text);
  // A refusal here returns an error, but the files already written stay in `out`.
  if (!release) { return std::unexpected("version générée refusée : " + release.error()); }
  auto manifest = pack::Manifest::from_json(manifest_text);
  if (!manifest) { return std::unexpected("manifeste généré refusé : " + manifest.error().text()); }
  const auto target = release->target(distribution::macos_x86_64);
  auto install = release->install_files_for(*target, *manifest);
  if (!install) { return std::unexpected("liste d'installation refusée : " + install.error()); }
  return GeneratedRelease{std::move(*release), release_text, std::move(*manifest), std::move(*install)};
}

}  // namespace testkit
