// The web view's languages from GLib's language names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/languages.hpp"

namespace {

using launcher_lib::shell::gtk::preferred_languages;
using Names = std::vector<const char*>;
using Tags = std::vector<std::string>;

TEST(PreferredLanguages, ComeFromTheEnvironmentsNamesAsLanguageTags) {
  struct Case {
    Names names;
    Tags tags;
  };
  const Case cases[] = {
      // LANG=es_ES.UTF-8, as GLib lists it.
      {{"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C", nullptr}, {"es-ES", "es"}},
      // LANGUAGE=fr:en
      {{"fr", "en", "C", nullptr}, {"fr", "en"}},
      {{"de_DE@euro", "de_DE", "de@euro", "de", "C", nullptr}, {"de-DE", "de"}},
      {{"C.UTF-8", "C", nullptr}, {}},
      {{"POSIX", nullptr}, {}},
      {{"pt_BR", "pt_BR", "pt", nullptr}, {"pt-BR", "pt"}},
      // What is no language tag is left out.
      {{"en US", "x;y", "_", "", "it", nullptr}, {"it"}},
      {{nullptr}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() != nullptr ? c.names.front() : "(vide)");
    EXPECT_EQ(preferred_languages(c.names.data()), c.tags);
  }
  EXPECT_EQ(preferred_languages(nullptr), Tags{});
}

}  // namespace
