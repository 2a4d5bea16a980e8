#include "core/startup/endpoints.hpp"

#include <optional>
#include <utility>

#include "core/text.hpp"

namespace launcher_lib {

Result<std::string> check_base_address(std::string_view value) {
  std::string_view cleaned = text::trim_white_space(value);
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
  if (cleaned.starts_with("https://") || cleaned.starts_with("http://")) return std::string(cleaned);
  return std::unexpected(LauncherError::settings("adresse du site invalide : " + std::string(cleaned)));
}

Result<std::string> check_beta_address(std::string_view value) {
  if (text::contains_white_space(value) || value.find(':') == std::string_view::npos)
    return std::unexpected(LauncherError::settings("adresse du jeu de test invalide : " + std::string(value)));
  return std::string(value);
}

namespace {

// The base address the variable gives, checked; `otherwise` where it is not set.
Result<std::string> base_address(const Env& env, const char* name, std::string otherwise) {
  if (auto value = env_text(env, name)) return check_base_address(*value);
  return otherwise;
}

}  // namespace

Result<Endpoints> read_endpoints(const Env& env) {
  Endpoints endpoints;

  auto site = check_base_address(env_text(env, "AVORANE_SITE").value_or(std::string(kDefaultSite)));
  if (!site) return std::unexpected(std::move(site).error());
  endpoints.site = std::move(*site);

  auto api = base_address(env, "AVORANE_API", endpoints.site);
  if (!api) return std::unexpected(std::move(api).error());
  endpoints.api = std::move(*api);

  auto game = base_address(env, "AVORANE_JEU", endpoints.site + "/jeu");
  if (!game) return std::unexpected(std::move(game).error());
  endpoints.game = std::move(*game);

  auto beta_api = base_address(env, "AVORANE_BETA_API", endpoints.api + "/beta");
  if (!beta_api) return std::unexpected(std::move(beta_api).error());
  endpoints.beta_api = std::move(*beta_api);

  auto beta = check_beta_address(env_text(env, "AVORANE_BETA_ADRESSE").value_or(std::string(kDefaultBetaAddress)));
  if (!beta) return std::unexpected(std::move(beta).error());
  endpoints.beta_address = std::move(*beta);
  return endpoints;
}

}  // namespace launcher_lib
