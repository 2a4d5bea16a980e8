// The progress record of an update run and its JSON form (the payload of the
// page's "maj" event), and `Report`, the sink through which a run reports.
//
//   Progress p = Progress::initial(/*beta=*/false);
//   std::string text = to_json(p);
//   // {"phase":"checking","done":0,"total":0,"filesDone":0,"filesTotal":0,
//   //  "speed":0,"etaSecs":null,"version":null,"message":null,"launcher":null,
//   //  "beta":false}   (one line, no white space)
//
// The record is a plain value: it is copied whenever it is stored or handed
// over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace launcher_lib::update {

// The phase of a run, in this order; the JSON form is the name.
enum class Phase : std::uint8_t {
  Checking,     // "checking": reading the published release (first phase of every run)
  Launcher,     // "launcher": downloading a newer launcher
  Scanning,     // "scanning": checking the installed files
  Copying,      // "copying": copying files from another installation
  Downloading,  // "downloading"
  Installing,   // "installing": transfers over, recording and tidying up
  Ready,        // "ready": the installation is up to date
  Failed,       // "failed": the run ended with an error
};

// "checking", "launcher", ... "failed".
std::string_view phase_name(Phase phase) noexcept;
// The phase of a JSON name, if it is one.
std::optional<Phase> phase_from_name(std::string_view name) noexcept;

// Notice of a newer launcher.
struct LauncherNotice {
  std::string latest;     // the latest version exactly as published
  std::string download;   // site address followed by the published download path
  bool required = false;  // the running launcher is older than the published minimum

  bool operator==(const LauncherNotice&) const = default;
};

// The progress record. The members keep the names of the JSON keys.
struct Progress {
  Phase phase = Phase::Checking;
  std::uint64_t done = 0;                  // bytes done in the current phase
  std::uint64_t total = 0;                 // bytes to do in the current phase
  std::uint64_t filesDone = 0;             // files done
  std::uint64_t filesTotal = 0;            // files to do
  std::uint64_t speed = 0;                 // bytes per second, 0 when not measured
  std::optional<std::uint64_t> etaSecs;    // seconds left, absent when unknown
  std::optional<std::string> version;      // the version the run installs, once known
  std::optional<std::string> message;      // the error text of a failed run
  std::optional<LauncherNotice> launcher;  // notice of a newer launcher
  bool beta = false;                       // the run updates the beta copy

  // The first record of a run: phase "checking", counters 0, nothing known.
  static Progress initial(bool beta) {
    Progress p;
    p.beta = beta;
    return p;
  }

  bool operator==(const Progress&) const = default;
};

// The record's JSON text: one compact object, keys in the fixed order, absent
// values written as null. Strings escape the quotation mark, the backslash and
// the controls below U+0020 (\b \f \n \r \t, else \u00xx in lower case); every
// other byte, non-ASCII UTF-8 included, is written as it is.
std::string to_json(const Progress& progress);
// Appends the same text to `out` (for a caller that reuses a buffer).
void append_json(std::string& out, const Progress& progress);
// The same record as a JSON value (keys in the same order), for answers that
// embed it in a larger object. Dumped compactly without ASCII escaping, it
// gives the text of `to_json` for records whose strings are valid UTF-8.
nlohmann::ordered_json to_value(const Progress& progress);

// The sink of a run: the run calls `report` from its own task, one call at a
// time, with the record the page should now see.
class Report {
public:
  virtual ~Report() = default;
  virtual void report(const Progress& progress) = 0;

protected:
  Report() = default;
  Report(const Report&) = default;
  Report& operator=(const Report&) = default;
};

}  // namespace launcher_lib::update
