/*
 * Builds the launcher's errors and turns them into the French text for the user and the JSON
 * object for the page. Each factory pairs a variant with a text or with an empty payload; fmt and
 * kind then decide from the variant, and serialize joins their two results. A new variant needs a
 * factory, a case in fmt and a decision in kind.
 */
#include "error/launcher_error.hpp"

#include <ostream>
#include <utility>

namespace launcher_lib::error {

LauncherError LauncherError::settings(std::string text) { return {Variant::Settings, std::move(text)}; }
LauncherError LauncherError::unreachable() { return {Variant::Unreachable, {}}; }
LauncherError LauncherError::bad_reply() { return {Variant::BadReply, {}}; }
LauncherError LauncherError::refused(std::string text) { return {Variant::Refused, std::move(text)}; }
LauncherError LauncherError::session_expired(std::string text) { return {Variant::SessionExpired, std::move(text)}; }
LauncherError LauncherError::signed_out() { return {Variant::SignedOut, {}}; }
LauncherError LauncherError::not_ready() { return {Variant::NotReady, {}}; }
LauncherError LauncherError::launch(std::string text) { return {Variant::Launch, std::move(text)}; }
LauncherError LauncherError::beta(std::string text) { return {Variant::Beta, std::move(text)}; }
LauncherError LauncherError::install_dir(std::string text) { return {Variant::InstallDir, std::move(text)}; }

std::string LauncherError::fmt() const {
  // There is no default case, so a compiler that checks enum switches can point out a variant left
  // without a text.
  switch (variant_) {
    case Variant::Settings: return "Réglages du lanceur invalides : " + payload_;
    case Variant::Unreachable: return "Le serveur d'Avorane est injoignable. Vérifiez votre connexion et réessayez.";
    case Variant::BadReply: return "Réponse du serveur illisible : mettez le lanceur à jour.";
    // These two carry a complete sentence, shown without a prefix: refused("Mot de passe
    // incorrect.") displays exactly that.
    case Variant::Refused:
    case Variant::SessionExpired: return payload_;
    case Variant::SignedOut: return "Connectez-vous d'abord.";
    case Variant::NotReady: return "Le jeu n'est pas encore à jour : attendez la fin de la mise à jour.";
    case Variant::Launch: return "Le jeu n'a pas pu être lancé : " + payload_;
    case Variant::Beta: return "Mise à jour de la bêta impossible : " + payload_;
    case Variant::InstallDir: return "Dossier d'installation impossible : " + payload_;
  }
  return payload_;  // not reached: every variant is handled above
}

std::string_view LauncherError::kind() const noexcept {
  switch (variant_) {
    case Variant::Unreachable: return "unreachable";
    // An expired session and a missing one look the same to the page; only the message differs.
    case Variant::SessionExpired:
    case Variant::SignedOut: return "signedOut";
    // A variant added later lands here silently, without a compiler warning.
    default: return "error";
  }
}

// Callable on a temporary or a moved error, because it uses the object up: the variant remains but
// the payload is gone.
nlohmann::ordered_json LauncherError::serialize() && {
  // The text is built first, since the payload it may contain is emptied below.
  std::string message = fmt();
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["kind"] = std::string(kind());
  object["message"] = std::move(message);
  payload_.clear();
  // clear keeps the allocated memory; this asks the string to give it back, a request the library
  // may ignore.
  payload_.shrink_to_fit();
  return object;
}

std::ostream& operator<<(std::ostream& out, const LauncherError& error) { return out << error.fmt(); }

}  // namespace launcher_lib::error
