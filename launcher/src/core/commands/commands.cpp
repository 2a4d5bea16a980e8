/*
 * Turns a page's link name into an address or a folder into a path, and hands either to the system
 * opener kept in the launcher state. A link passes through one name table in both directions:
 * deserialize finds its target there, link_address picks the address for that target, and
 * open_command wraps the result for the opener. The overview answer is built from the state alone,
 * but its first call after a self-update also completes the hand-over by writing a signal file and
 * starting the clean-up. Failures come back as values for the dispatcher to send.
 */
#include "core/commands/commands.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/io_error.hpp"
#include "core/commands/arguments.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "launcher/version.hpp"
#include "update/self_update/siblings.hpp"

namespace launcher_lib {

namespace fs = std::filesystem;

namespace {

// The order must match Link::Target, because link_named and Link::name cast between index and
// enumerator without a check: "vote" stands at index 4 and Target::Vote has the value 4.
constexpr std::array<std::string_view, 7> kLinkNames = {"site", "discord", "signup", "account", "vote", "launcher", "terms"};

std::optional<Link> link_named(std::string_view name) {
  for (std::size_t i = 0; i < kLinkNames.size(); ++i)
    if (kLinkNames[i] == name) return Link(static_cast<Link::Target>(i));
  return std::nullopt;
}

std::string unknown_variant(std::string_view name) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected one of ";
  for (std::size_t i = 0; i < kLinkNames.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += kLinkNames[i];
    out += '`';
  }
  return out;
}

// Writes the empty start-signal file (created or truncated).
std::expected<void, common::IoError> write_empty(const fs::path& path) {
  // An existing file is emptied rather than refused, so a leftover signal does not stop the
  // hand-over. The mode 0666 is narrowed by the process's umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(common::IoError::from_errno(errno));
  ::close(fd);
  return {};
}

// The new launcher's side of a self-update's hand-over.
void finish_handover(const LauncherState& state, const update::relaunch::SelfUpdate& bundle) {
  namespace relaunch = update::relaunch;
  const fs::path signal = relaunch::sibling(bundle.app, relaunch::kStartedSuffix);
  // The clean-up is started only once the signal file exists, since it is given that path along
  // with the old bundle's. A failed write costs a warning and the clean-up, not the overview
  // answer.
  if (auto written = write_empty(signal); !written) {
    logger()->warn("signal de démarrage non écrit error={}", written.error().text());
  } else {
    state.start_cleanup()(relaunch::sibling(bundle.app, relaunch::kOldSuffix), signal);
  }
  logger()->info("lanceur mis à jour version={}", kLauncherVersion);
}

}  // namespace

std::string_view Link::name() const noexcept { return kLinkNames[static_cast<std::size_t>(target_)]; }

std::expected<Link, std::string> Link::deserialize(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto link = link_named(name)) return *link;
    return std::unexpected(unknown_variant(name));
  }
  if (value.is_object()) {
    // The accepted object looks like {"vote": null}. An empty object or one with two members stops
    // here, so begin() below has a member to point at. The name is judged before the value: {"x":
    // 1} reports the unknown name, {"vote": 1} the wrong value.
    if (value.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto member = value.begin();
    auto link = link_named(member.key());
    if (!link) return std::unexpected(unknown_variant(member.key()));
    if (!member.value().is_null()) return std::unexpected(arguments::reason_not(member.value(), "unit variant"));
    return *link;
  }
  return std::unexpected(arguments::reason_not(value, "string or map"));
}

std::string link_address(Link link, const Endpoints& endpoints, const update::Progress& last) {
  const std::string& site = endpoints.site;
  switch (link.target()) {
    case Link::Target::Site: return site;
    case Link::Target::Discord: return std::string(kCommunityInvite);
    case Link::Target::Signup: return site + "/compte.html#inscription";
    case Link::Target::Account: return site + "/compte.html";
    case Link::Target::Vote: return site + "/compte.html#vote";
    case Link::Target::Launcher: return last.launcher ? last.launcher->download : site;
    case Link::Target::Terms: return site + "/conditions-de-vente.html";
  }
  // Reached only by a target outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new target lacks a case.
  return site;
}

Json overview(LauncherState& state) {
  // The exchange reads the flag and clears it in one step, so a later call, such as after a page
  // reload, does not repeat the hand-over. The flag is used up even when there is no bundle.
  const bool after_update = state.after_update.exchange(false);
  if (after_update && state.bundle) finish_handover(state, *state.bundle);

  Json answer = Json::object();
  answer["update"] = update::to_value(state.last_progress());
  answer["installDir"] = text::lossy_path(state.install_dir());
  answer["version"] = std::string(kLauncherVersion);
  return answer;
}

error::Result<void> open_link(LauncherState& state, Link link) {
  // For "launcher" only the notice's address is kept from the record.
  const std::string address = link.target() == Link::Target::Launcher ? link_address(link, state.endpoints, state.last_progress())
                                                                      : link_address(link, state.endpoints, update::Progress{});
  return state.opener()(open_command(address));
}

error::Result<void> open_install_dir(LauncherState& state) {
  const fs::path folder = state.install_dir();
  std::error_code ec;
  // A folder that already exists is no error here, so ec is set only when the folder cannot be
  // made or the path is something other than a folder.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(error::LauncherError::install_dir(common::IoError::from_errno(ec.value()).text()));
  return state.opener()(open_command(folder.native()));
}

}  // namespace launcher_lib
