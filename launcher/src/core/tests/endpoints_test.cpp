/*
 * Checks how `read_endpoints` turns five environment variables into an `Endpoints` value or a
 * settings error. Each table case feeds chosen variables through `env_of`, so the process's real
 * environment plays no part, and compares the whole result, error text included. The two tests
 * after the table use the same reader to check that reading stops at the first refusal and how the
 * error is worded for display.
 */
#include "core/startup/endpoints.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/fixture.hpp"

namespace launcher_lib {
namespace {

using test::env_of;

// One row of the table: the variables that are set, with absent ones read as unset, and the full
// result they must give.
struct EndpointCase {
  const char* name;
  std::map<std::string, std::string> vars;
  Result<Endpoints> expected;
};

Endpoints with(std::string site, std::string api, std::string game, std::string beta_api, std::string beta) {
  return Endpoints{std::move(site), std::move(api), std::move(game), std::move(beta_api), std::move(beta)};
}

// The text is the error's payload only. The sentence that `fmt()` puts in front of it is checked
// by the last test.
Result<Endpoints> refused(std::string text) { return std::unexpected(LauncherError::settings(std::move(text))); }

TEST(Endpoints, ReadFromTheEnvironment) {
  const std::string site(kDefaultSite);
  const std::string beta(kDefaultBetaAddress);
  const EndpointCase cases[] = {
      {"defaults", {}, with(site, site, site + "/jeu", site + "/beta", beta)},
      {"empty variables count as unset",
       {{"AVORANE_SITE", ""}, {"AVORANE_API", ""}, {"AVORANE_JEU", ""}, {"AVORANE_BETA_API", ""}, {"AVORANE_BETA_ADRESSE", ""}},
       with(site, site, site + "/jeu", site + "/beta", beta)},
      {"site trimmed and without final slashes",
       {{"AVORANE_SITE", "  https://a.test///  "}},
       with("https://a.test", "https://a.test", "https://a.test/jeu", "https://a.test/beta", beta)},
      {"api without its final slash, beta_api from api",
       {{"AVORANE_API", "http://api.test/"}},
       with(site, "http://api.test", site + "/jeu", "http://api.test/beta", beta)},
      {"every variable set",
       {{"AVORANE_SITE", "https://s.test"},
        {"AVORANE_API", "https://a.test"},
        {"AVORANE_JEU", "https://j.test/"},
        {"AVORANE_BETA_API", "https://b.test"},
        {"AVORANE_BETA_ADRESSE", "host:any-text"}},
       with("https://s.test", "https://a.test", "https://j.test", "https://b.test", "host:any-text")},
      {"a colon alone is a test address", {{"AVORANE_BETA_ADRESSE", ":"}}, with(site, site, site + "/jeu", site + "/beta", ":")},
      {"https alone", {{"AVORANE_SITE", "https://"}}, refused("adresse du site invalide : https:")},
      {"another scheme", {{"AVORANE_SITE", " ftp://x.test/ "}}, refused("adresse du site invalide : ftp://x.test")},
      {"scheme in capitals", {{"AVORANE_SITE", "HTTPS://x.test"}}, refused("adresse du site invalide : HTTPS://x.test")},
      {"spaces only", {{"AVORANE_SITE", "   "}}, refused("adresse du site invalide : ")},
      {"unicode white space trimmed",
       {{"AVORANE_SITE", "\u3000\u00a0https://x.test\u2029"}},
       with("https://x.test", "https://x.test", "https://x.test/jeu", "https://x.test/beta", beta)},
      {"bad game address", {{"AVORANE_JEU", "jeu.test"}}, refused("adresse du site invalide : jeu.test")},
      {"bad beta api", {{"AVORANE_BETA_API", "x"}}, refused("adresse du site invalide : x")},
      {"test address without colon", {{"AVORANE_BETA_ADRESSE", "host"}}, refused("adresse du jeu de test invalide : host")},
      {"test address with a space", {{"AVORANE_BETA_ADRESSE", "host: 1"}}, refused("adresse du jeu de test invalide : host: 1")},
      {"test address with a no-break space",
       {{"AVORANE_BETA_ADRESSE", "host:\u00a01"}},
       refused("adresse du jeu de test invalide : host:\u00a01")},
      {"invalid UTF-8 counts as unset", {{"AVORANE_SITE", "\xff"}}, with(site, site, site + "/jeu", site + "/beta", beta)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares value against value or error against error, so a wrong message fails the case just
    // as a wrong address does.
    EXPECT_EQ(read_endpoints(env_of(c.vars)), c.expected);
  }
}

TEST(Endpoints, TheFirstRefusalEndsTheReading) {
  std::set<std::string> asked;
  // This reader notes each name it is asked for. It answers the other variables with a valid
  // address, so the refusal can come from the site alone.
  const Env env = [&](const char* name) -> std::optional<std::string> {
    asked.insert(name);
    if (std::string(name) == "AVORANE_SITE") return "nowhere";
    return "https://other.test";
  };
  EXPECT_EQ(read_endpoints(env), refused("adresse du site invalide : nowhere"));
  // Only the site was asked for: it is read first, and its refusal returns before another variable
  // is looked up.
  EXPECT_EQ(asked, std::set<std::string>{"AVORANE_SITE"});
}

TEST(Endpoints, RefusalsShowTheSettingsMessage) {
  const auto result = read_endpoints(env_of({{"AVORANE_SITE", "x"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().fmt(), "Réglages du lanceur invalides : adresse du site invalide : x");
}

}  // namespace
}  // namespace launcher_lib
