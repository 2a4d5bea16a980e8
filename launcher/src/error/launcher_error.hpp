// The one error type of the shell and of every command the page calls.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace launcher_lib::error {

class LauncherError {
public:
  // The order is fixed: the page's kind is chosen from it.
  enum class Variant {
    Settings,
    Unreachable,
    BadReply,
    Refused,
    SessionExpired,
    SignedOut,
    NotReady,
    Launch,
    Beta,
    InstallDir,
  };

  static LauncherError settings(std::string text);
  static LauncherError unreachable();
  static LauncherError bad_reply();
  static LauncherError refused(std::string text);
  static LauncherError session_expired(std::string text);
  static LauncherError signed_out();
  static LauncherError not_ready();
  static LauncherError launch(std::string text);
  static LauncherError beta(std::string text);
  static LauncherError install_dir(std::string text);

  Variant variant() const noexcept { return variant_; }
  // The carried text; empty for Unreachable, BadReply, SignedOut and NotReady.
  const std::string& payload() const noexcept { return payload_; }

  // The French display text, the payload inserted as it stands.
  std::string fmt() const;
  // "unreachable", "signedOut" or "error", as the page expects it.
  std::string_view kind() const noexcept;
  // The error object answered to the page: {"kind": ..., "message": ...}.
  nlohmann::ordered_json serialize() &&;

  bool operator==(const LauncherError&) const = default;

private:
  LauncherError(Variant variant, std::string payload) noexcept : variant_(variant), payload_(std::move(payload)) {}

  Variant variant_;
  std::string payload_;
};

std::ostream& operator<<(std::ostream& out, const LauncherError& error);

template <class T>
using Result = std::expected<T, LauncherError>;

}  // namespace launcher_lib::error
