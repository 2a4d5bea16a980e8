/*
 * Sorts low-level failures into the cases of UpdateError and words them in French. A file-system
 * error enters through from, a failed transfer through from_download, which hands write failures
 * on to from, so a full disk reads the same in both. The text methods visit the stored variant and
 * append the text of a nested error to the outer sentence.
 */
#include "update/update_error.hpp"

#include <cerrno>
#include <ostream>

#include "http/http.hpp"

namespace launcher_lib::update {
namespace {

// Merges several lambdas into one callable for std::visit. There is no catch-all, so an
// alternative added to a variant fails to compile until it gets its own lambda.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Pads the code to three digits before the reason phrase: 7 would start with "007".
std::string status_text(std::uint16_t status) {
  std::string code = std::to_string(status);
  while (code.size() < 3) code.insert(code.begin(), '0');
  code += ' ';
  code += http::reason_phrase(status);
  return code;
}

}  // namespace

bool same_io_error(const common::IoError& a, const common::IoError& b) noexcept {
  return a.kind == b.kind && a.os_error == b.os_error && a.message == b.message;
}

std::string DownloadError::text() const {
  // std::visit demands one common return type, so the bare literals are wrapped in std::string.
  // These texts have no capital or full stop and so fit after the colon in UpdateError::text.
  return std::visit(Overload{
                        [](const Unreachable&) { return std::string("site injoignable"); },
                        [](const Missing& m) { return "fichier absent du site (" + status_text(m.status) + ")"; },
                        [](const Corrupt&) { return std::string("le fichier reçu est corrompu"); },
                        [](const Write& w) { return "écriture impossible : " + w.error.text(); },
                    },
                    value_);
}

std::string UpdateError::text() const {
  return std::visit(
      Overload{
          [](const Unreachable&) {
            return std::string("Le site d'Avorane est injoignable. Vérifiez votre connexion et réessayez.");
          },
          [](const Unreadable& u) { return "La version publiée est illisible : " + u.message; },
          [](const LauncherRequired&) {
            return std::string("Une nouvelle version du lanceur est nécessaire : téléchargez-la sur le site.");
          },
          [](const Unsupported& u) { return "Avorane n'est pas encore publié pour cet ordinateur (" + u.platform + ")."; },
          [](const Download& d) { return "Téléchargement de " + d.name + " impossible : " + d.error.text(); },
          [](const GameOpen&) { return std::string("Le jeu est ouvert : fermez-le pour terminer la mise à jour."); },
          [](const DiskFull&) { return std::string("Espace disque insuffisant pour installer le jeu."); },
          [](const Write& w) { return "Écriture dans le dossier du jeu impossible : " + w.error.text(); },
      },
      value_);
}

UpdateError UpdateError::from(common::IoError error) {
  // GameOpen and DiskFull drop the error's number and message; only the Write at the end carries
  // them on.
  switch (error.kind) {
    case common::IoKind::PermissionDenied: return GameOpen{};
    // A program of the game that is running cannot be written over: Linux
    // answers "text file busy" (ETXTBSY) where other systems refuse the
    // access. For the player it is the same situation: the game is open.
    case common::IoKind::ExecutableBusy: return GameOpen{};
    case common::IoKind::StorageFull: return DiskFull{};
    default: break;
  }
  return Write{std::move(error)};
}

UpdateError UpdateError::from_download(std::string name, DownloadError error) {
  switch (error.kind()) {
    case DownloadError::Kind::Unreachable: return Unreachable{};
    case DownloadError::Kind::Missing:
    case DownloadError::Kind::Corrupt: return Download{std::move(name), std::move(error)};
    case DownloadError::Kind::Write: break;
  }
  // Only Kind::Write gets here, so std::get finds its alternative. The name is dropped: a full
  // disk during a transfer gives DiskFull, not a Download naming the file.
  return from(std::move(std::get<DownloadError::Write>(error.value()).error));
}

UpdateError UpdateError::from_blocking_failure(std::string runtime_text) {
  return Write{common::IoError{common::IoKind::Other, 0, std::move(runtime_text)}};
}

std::ostream& operator<<(std::ostream& out, const DownloadError& error) { return out << error.text(); }
std::ostream& operator<<(std::ostream& out, const UpdateError& error) { return out << error.text(); }

// A list that was read passes through by move, even when empty; only the error changes type.
std::expected<std::vector<distribution::ReleaseFile>, UpdateError> release_unreadable(
    std::expected<std::vector<distribution::ReleaseFile>, std::string> list) {
  if (!list) return std::unexpected(UpdateError(UpdateError::Unreadable{std::move(list.error())}));
  return std::move(*list);
}

}  // namespace launcher_lib::update
