/*
 * Builds the Updater values for the main and beta copies. Since beta starts from make, both get
 * the same address clean-up and platform key, and the presence of official alone marks a beta
 * copy, which unsupported relies on.
 */
#include "update/updater.hpp"

#include <utility>

#include "update/update_log.hpp"

namespace launcher_lib::update {

// "a//" gives "a", and an address made only of slashes gives an empty string.
std::string without_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

Updater Updater::make(http::Http client, std::string_view base, std::string_view site, std::filesystem::path folder) {
  return Updater{
      .http = std::move(client),
      .base = without_trailing_slashes(base),
      .site = without_trailing_slashes(site),
      .dir = std::move(folder),
      .official = std::nullopt,
      .bundle = std::nullopt,
      .platform = std::string(kPlatform),
  };
}

Updater Updater::beta(http::Http client, std::string_view base, std::string_view site, std::filesystem::path main_folder) {
  // main_folder is read here to form the beta path, so it may only be moved afterwards.
  Updater updater = make(std::move(client), base, site, main_folder / kBetaFolder);
  updater.official = std::move(main_folder);
  return updater;
}

WorkResult Updater::unsupported() const {
  if (!official) return std::unexpected(UpdateError(UpdateError::Unsupported{platform}));
  logger()->info("version de test pas publiée pour cet ordinateur plateforme={}", platform);
  return Outcome(Outcome::NotPublished{});
}

}  // namespace launcher_lib::update
