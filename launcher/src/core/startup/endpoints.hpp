// The base addresses of the launcher's servers, read once at start-up from
// the environment and never changed afterwards.
#pragma once

#include <string>
#include <string_view>

#include "core/startup/env.hpp"
#include "error/launcher_error.hpp"

namespace launcher_lib {

using error::LauncherError;
using error::Result;

// The site used when AVORANE_SITE is unset.
inline constexpr std::string_view kDefaultSite = "https://www.avorane.fr";
// The test game server used when AVORANE_BETA_ADRESSE is unset.
inline constexpr std::string_view kDefaultBetaAddress = "beta.avorane.fr:5556";

struct Endpoints {
  std::string site;          // AVORANE_SITE
  std::string api;           // AVORANE_API, else site
  std::string game;          // AVORANE_JEU, else site + "/jeu"
  std::string beta_api;      // AVORANE_BETA_API, else api + "/beta"
  std::string beta_address;  // AVORANE_BETA_ADRESSE: host and port of the test game server

  bool operator==(const Endpoints&) const = default;
};

// White space trimmed, every final "/" removed; then it must begin with
// "https://" or "http://", else Settings "adresse du site invalide : {cleaned}".
Result<std::string> check_base_address(std::string_view value);

// The test server's address as read: refused (Settings "adresse du jeu de test
// invalide : {value}") when it holds white space or no ":"; kept unchanged.
Result<std::string> check_beta_address(std::string_view value);

// The five addresses in order; the first refused value ends the reading and
// is the outcome (later variables are not read).
Result<Endpoints> read_endpoints(const Env& env);

}  // namespace launcher_lib
