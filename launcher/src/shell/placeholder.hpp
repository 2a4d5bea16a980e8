// The placeholder page and the context that serves it, until the launcher's
// real page and its generated context take their place.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/embedded.hpp"

namespace launcher_lib::shell {

// The 18 commands of the core, sorted by name.
std::span<const std::string_view> launcher_commands();

// The resolved permission list of the launcher: the 18 commands and the five
// shell operations (event subscription and its cancellation; closing,
// minimising and dragging the window), each granted to `window_label` only.
std::vector<CommandGrant> launcher_permissions(std::string_view window_label = "main");

// The placeholder page's files ("/index.html", "/placeholder.js",
// "/placeholder.css"), compiled into the program.
std::span<const EmbeddedFile> placeholder_files();

// A complete context serving the placeholder page: the launcher's window,
// its identity, a content security policy that admits only the page's own
// files and the launcher's permission list.
Context placeholder_context();

}  // namespace launcher_lib::shell
