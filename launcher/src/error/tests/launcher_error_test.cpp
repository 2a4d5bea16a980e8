/*
 * Checks each error variant through its whole path, from the factory to the stored payload, the
 * display text, the kind and the JSON object for the page. One table, built anew by cases() for
 * each use, drives the broad tests, and the remaining tests cover single rules such as empty
 * payloads, odd characters and equality. A change to a French text or to the order of the variants
 * must be repeated here.
 */
#include "error/launcher_error.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using launcher_lib::error::LauncherError;
using Variant = LauncherError::Variant;

// One row: an error made by its factory, followed by what its accessors, its kind and its display
// text must give.
struct Case {
  LauncherError error;
  Variant variant;
  std::string payload;
  std::string kind;
  std::string message;
};

// Holds one row for each of the ten variants; a new variant needs a row here to be covered. The
// rows are returned by value, so a test that moves errors out of them does not spoil another.
std::vector<Case> cases() {
  return {
      {LauncherError::settings("adresse « api » refusée"), Variant::Settings, "adresse « api » refusée", "error",
       "Réglages du lanceur invalides : adresse « api » refusée"},
      {LauncherError::unreachable(), Variant::Unreachable, "", "unreachable",
       "Le serveur d'Avorane est injoignable. Vérifiez votre connexion et réessayez."},
      {LauncherError::bad_reply(), Variant::BadReply, "", "error", "Réponse du serveur illisible : mettez le lanceur à jour."},
      {LauncherError::refused("Mot de passe incorrect."), Variant::Refused, "Mot de passe incorrect.", "error",
       "Mot de passe incorrect."},
      {LauncherError::session_expired("Session expirée."), Variant::SessionExpired, "Session expirée.", "signedOut",
       "Session expirée."},
      {LauncherError::signed_out(), Variant::SignedOut, "", "signedOut", "Connectez-vous d'abord."},
      {LauncherError::not_ready(), Variant::NotReady, "", "error",
       "Le jeu n'est pas encore à jour : attendez la fin de la mise à jour."},
      {LauncherError::launch("fichier introuvable"), Variant::Launch, "fichier introuvable", "error",
       "Le jeu n'a pas pu être lancé : fichier introuvable"},
      {LauncherError::beta("disque plein"), Variant::Beta, "disque plein", "error",
       "Mise à jour de la bêta impossible : disque plein"},
      {LauncherError::install_dir("permission refusée"), Variant::InstallDir, "permission refusée", "error",
       "Dossier d'installation impossible : permission refusée"},
  };
}

TEST(LauncherError, EveryVariantHasItsTextKindAndPageObject) {
  // The reference is not const because the error is moved out at the end of the pass. The vector
  // itself lives until the loop ends.
  for (Case& c : cases()) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.variant(), c.variant);
    EXPECT_EQ(c.error.payload(), c.payload);
    EXPECT_EQ(c.error.fmt(), c.message);
    EXPECT_EQ(c.error.kind(), c.kind);

    std::ostringstream out;
    out << c.error;
    // Streaming must give the same text as fmt, so messages printed by a failing assertion match
    // what the user would see.
    EXPECT_EQ(out.str(), c.message);

    // Comes last in the pass: serialize empties the payload, and the checks above would fail after
    // it.
    const std::string dumped = std::move(c.error).serialize().dump();
    // Comparing the dumped texts also compares the order of the members, with ordered_json keeping
    // the order of insertion.
    EXPECT_EQ(dumped, nlohmann::ordered_json({{"kind", c.kind}, {"message", c.message}}).dump());
    // The members come in this order, kind first.
    EXPECT_EQ(dumped.find("\"kind\""), 1u);
  }
}

TEST(LauncherError, VariantsKeepTheirFixedOrder) {
  // The numbers shift when a variant is inserted: one added after Refused would move
  // SessionExpired from 4 to 5.
  EXPECT_EQ(static_cast<int>(Variant::Settings), 0);
  EXPECT_EQ(static_cast<int>(Variant::Unreachable), 1);
  EXPECT_EQ(static_cast<int>(Variant::SessionExpired), 4);
  EXPECT_EQ(static_cast<int>(Variant::SignedOut), 5);
  EXPECT_EQ(static_cast<int>(Variant::InstallDir), 9);
}

TEST(LauncherError, OnlyUnreachableAndTheSessionVariantsHaveTheirOwnKind) {
  for (const Case& c : cases()) {
    const bool unreachable = c.variant == Variant::Unreachable;
    const bool signed_out = c.variant == Variant::SignedOut || c.variant == Variant::SessionExpired;
    // Comparing two booleans fails both ways, when the kind is missing where it belongs and when
    // it appears where it does not.
    EXPECT_EQ(c.error.kind() == "unreachable", unreachable) << c.message;
    EXPECT_EQ(c.error.kind() == "signedOut", signed_out) << c.message;
    EXPECT_EQ(c.error.kind() == "error", !unreachable && !signed_out) << c.message;
  }
}

TEST(LauncherError, RefusalTextIsTheWholeMessage) {
  const std::string refusal = "Le site a refusé la demande (404 Not Found).";
  // The factory returns a temporary, so serialize can be called on it without std::move.
  const auto page = LauncherError::refused(refusal).serialize();
  EXPECT_EQ(page["kind"], "error");
  EXPECT_EQ(page["message"], refusal);

  // The same text as an expired session is a sign-out for the page.
  const auto expired = LauncherError::session_expired(refusal).serialize();
  // The text is identical to the refusal above, so the kind must come from the variant and not
  // from the message.
  EXPECT_EQ(expired["kind"], "signedOut");
  EXPECT_EQ(expired["message"], refusal);
}

TEST(LauncherError, EmptyPayloadsGiveThePrefixAlone) {
  // The prefix keeps its final space even when nothing follows it.
  EXPECT_EQ(LauncherError::settings("").fmt(), "Réglages du lanceur invalides : ");
  EXPECT_EQ(LauncherError::launch("").fmt(), "Le jeu n'a pas pu être lancé : ");
  // With an empty payload the message is an empty string, but the key is still there for the page
  // to read.
  EXPECT_EQ(LauncherError::refused("").serialize()["message"], "");
  EXPECT_EQ(LauncherError::session_expired("").serialize()["message"], "");
}

TEST(LauncherError, PayloadIsInsertedUnchanged) {
  // Braces and percent signs in a payload are text, never a format.
  const std::string odd = "{} %s \"guillemets\"\nligne";
  // The quotes and the line break pass through as well: fmt escapes nothing, so a log line needs
  // text::log_safe on top.
  EXPECT_EQ(LauncherError::launch(odd).fmt(), "Le jeu n'a pas pu être lancé : " + odd);
  EXPECT_EQ(LauncherError::refused(odd).fmt(), odd);
}

TEST(LauncherError, EqualityComparesVariantAndPayload) {
  EXPECT_EQ(LauncherError::refused("a"), LauncherError::refused("a"));
  EXPECT_NE(LauncherError::refused("a"), LauncherError::refused("b"));
  // Both payloads are "a", so the variant alone makes these two differ.
  EXPECT_NE(LauncherError::refused("a"), LauncherError::session_expired("a"));
  EXPECT_EQ(LauncherError::unreachable(), LauncherError::unreachable());
}

TEST(LauncherError, ResultCarriesEitherSide) {
  launcher_lib::error::Result<int> ok = 3;
  // The error has to be wrapped in std::unexpected to select the failure side of the Result.
  launcher_lib::error::Result<int> failed = std::unexpected(LauncherError::not_ready());
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().variant(), Variant::NotReady);
}

}  // namespace
