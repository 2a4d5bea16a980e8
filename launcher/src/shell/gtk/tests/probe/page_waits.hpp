// A script that the probe's scenarios on the launcher's page (page, tour) run
// in it first.
#pragma once

namespace launcher_lib::shell::probe {

// Switches the page to the language `wanted` when it shows another one (the
// page then reloads, and the script gives { reloading: true }); else waits
// until `drawn()` holds and the fonts are in. The script defines `wanted` and
// `drawn` before it.
inline constexpr const char* kLanguageThenDrawn = R"JS(
await window.i18n.ready;
if (window.i18n.language !== wanted) {
  window.i18n.choose(wanted);
  return { reloading: true };
}
await new Promise((resolve) => {
  if (drawn()) return resolve();
  const observer = new MutationObserver(() => {
    if (drawn()) { observer.disconnect(); resolve(); }
  });
  observer.observe(document.body, { attributes: true, subtree: true });
});
await document.fonts.ready;
)JS";

}  // namespace launcher_lib::shell::probe
