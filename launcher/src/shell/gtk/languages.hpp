// The player's preferred languages for the web view, from GLib's language
// names (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), which need no generated locale.
#pragma once

#include <string>
#include <vector>

namespace launcher_lib::shell::gtk {

// "es_ES.UTF-8" and "es_ES@euro" give "es-ES", "es" stays "es"; "C", "POSIX"
// and names that are no language tag are left out, as are repeats. The
// order is kept. `names` ends with a null pointer (g_get_language_names()).
std::vector<std::string> preferred_languages(const char* const* names);

}  // namespace launcher_lib::shell::gtk
