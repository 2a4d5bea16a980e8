// How an update run ends: an `Outcome`, or one `UpdateError` whose text is
// what the user reads. One transfer of one file ends with nothing or a
// `DownloadError`.
//
//   UpdateError e = UpdateError::from(io_error);   // by the error's kind
//   e.text();   // "Le jeu est ouvert : fermez-le pour terminer la mise à jour."
//   if (e.is<UpdateError::GameOpen>()) ...
//
// Both error types own their payloads and are moved to whoever handles them.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/io_error.hpp"
#include "distribution/release_file.hpp"
#include "update/alternatives.hpp"
#include "update/progress.hpp"
#include "update/self_update/relaunch.hpp"

namespace launcher_lib::update {

// Field-wise equality of file-system errors (kind, number, text).
bool same_io_error(const common::IoError& a, const common::IoError& b) noexcept;

class DownloadError : public Alternatives<DownloadError> {
public:
  // "site injoignable"
  struct Unreachable {
    bool operator==(const Unreachable&) const = default;
  };
  // "fichier absent du site (404 Not Found)"
  struct Missing {
    std::uint16_t status = 0;
    bool operator==(const Missing&) const = default;
  };
  // "le fichier reçu est corrompu"
  struct Corrupt {
    bool operator==(const Corrupt&) const = default;
  };
  // "écriture impossible : {}" with the file-system error's text
  struct Write {
    common::IoError error;
    friend bool operator==(const Write& a, const Write& b) noexcept { return same_io_error(a.error, b.error); }
  };

  using Value = std::variant<Unreachable, Missing, Corrupt, Write>;
  enum class Kind : std::uint8_t { Unreachable, Missing, Corrupt, Write };
  static_assert(kinds_name_alternatives<Value, Tie<Kind::Unreachable, Unreachable>, Tie<Kind::Missing, Missing>,
                                        Tie<Kind::Corrupt, Corrupt>, Tie<Kind::Write, Write>>);

  template <alternative_of<Value> V>
  DownloadError(V v) : value_(std::move(v)) {}

  // The French text, also used as the value of a log field.
  std::string text() const;

  bool operator==(const DownloadError&) const = default;

private:
  friend Alternatives;
  Value value_;
};

class UpdateError : public Alternatives<UpdateError> {
public:
  // "Le site d'Avorane est injoignable. Vérifiez votre connexion et réessayez."
  struct Unreachable {
    bool operator==(const Unreachable&) const = default;
  };
  // "La version publiée est illisible : {}"
  struct Unreadable {
    std::string message;
    bool operator==(const Unreadable&) const = default;
  };
  // "Une nouvelle version du lanceur est nécessaire : téléchargez-la sur le site."
  // The notice is not part of the text: the run puts it in the final record.
  struct LauncherRequired {
    LauncherNotice notice;
    bool operator==(const LauncherRequired&) const = default;
  };
  // "Avorane n'est pas encore publié pour cet ordinateur ({})." with the platform key
  struct Unsupported {
    std::string platform;
    bool operator==(const Unsupported&) const = default;
  };
  // "Téléchargement de {} impossible : {}": the name the caller gives (a
  // destination or a published path), then the download error's text
  struct Download {
    std::string name;
    DownloadError error;
    bool operator==(const Download&) const = default;
  };
  // "Le jeu est ouvert : fermez-le pour terminer la mise à jour."
  struct GameOpen {
    bool operator==(const GameOpen&) const = default;
  };
  // "Espace disque insuffisant pour installer le jeu."
  struct DiskFull {
    bool operator==(const DiskFull&) const = default;
  };
  // "Écriture dans le dossier du jeu impossible : {}" with the file-system error's text
  struct Write {
    common::IoError error;
    friend bool operator==(const Write& a, const Write& b) noexcept { return same_io_error(a.error, b.error); }
  };

  using Value = std::variant<Unreachable, Unreadable, LauncherRequired, Unsupported, Download, GameOpen, DiskFull, Write>;
  enum class Kind : std::uint8_t { Unreachable, Unreadable, LauncherRequired, Unsupported, Download, GameOpen, DiskFull, Write };
  static_assert(kinds_name_alternatives<Value, Tie<Kind::Unreachable, Unreachable>, Tie<Kind::Unreadable, Unreadable>,
                                        Tie<Kind::LauncherRequired, LauncherRequired>, Tie<Kind::Unsupported, Unsupported>,
                                        Tie<Kind::Download, Download>, Tie<Kind::GameOpen, GameOpen>,
                                        Tie<Kind::DiskFull, DiskFull>, Tie<Kind::Write, Write>>);

  template <alternative_of<Value> V>
  UpdateError(V v) : value_(std::move(v)) {}

  // A file-system error by its kind: permission denied gives GameOpen,
  // storage full gives DiskFull, a running program's file ("text file busy")
  // gives GameOpen too, any other kind gives Write carrying the error.
  static UpdateError from(common::IoError error);
  // A failed transfer: Unreachable gives Unreachable; Missing and Corrupt give
  // Download with `name`; Write goes through `from` with its error.
  static UpdateError from_download(std::string name, DownloadError error);
  // A blocking task that failed by itself (it threw, or could not run):
  // Write carrying a file-system error of the kind Other with the runtime's
  // text (runtime::BlockingFailure::text).
  static UpdateError from_blocking_failure(std::string runtime_text);

  // The French text the user reads.
  std::string text() const;

  bool operator==(const UpdateError&) const = default;

private:
  friend Alternatives;
  Value value_;
};

std::ostream& operator<<(std::ostream& out, const DownloadError& error);
std::ostream& operator<<(std::ostream& out, const UpdateError& error);

// How a run ends when it does not fail.
class Outcome : public Alternatives<Outcome> {
public:
  // The installation folder now holds the release.
  struct Updated {
    std::string version;                   // the release's version text
    std::string program;                   // the target's program path
    std::optional<LauncherNotice> notice;  // the launcher notice, if any
    std::uint64_t planned = 0;             // bytes planned for the downloading phase
    bool operator==(const Updated&) const = default;
  };
  // A newer launcher is ready in the "nouveau" sibling of the application
  // folder; the caller hands over to it.
  struct Relaunch {
    relaunch::SelfUpdate bundle;
    bool operator==(const Relaunch&) const = default;
  };
  // Nothing is published for this copy; the run changed nothing.
  struct NotPublished {
    bool operator==(const NotPublished&) const = default;
  };

  using Value = std::variant<Updated, Relaunch, NotPublished>;
  enum class Kind : std::uint8_t { Updated, Relaunch, NotPublished };
  static_assert(kinds_name_alternatives<Value, Tie<Kind::Updated, Updated>, Tie<Kind::Relaunch, Relaunch>,
                                        Tie<Kind::NotPublished, NotPublished>>);

  template <alternative_of<Value> V>
  Outcome(V v) : value_(std::move(v)) {}

  bool operator==(const Outcome&) const = default;

private:
  friend Alternatives;
  Value value_;
};

// The result of a run's worker.
using WorkResult = std::expected<Outcome, UpdateError>;

// The install list, or Unreadable carrying the reader's message.
std::expected<std::vector<distribution::ReleaseFile>, UpdateError> release_unreadable(
    std::expected<std::vector<distribution::ReleaseFile>, std::string> list);

}  // namespace launcher_lib::update
