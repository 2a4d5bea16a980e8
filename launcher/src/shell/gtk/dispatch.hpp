// The one way onto the GTK main thread.
#pragma once

#include <functional>

namespace launcher_lib::shell::gtk {

// Runs `task` on the main loop's thread, from an idle callback that owns the
// task and frees it after it ran (or when the source is destroyed). Any
// thread. A task that throws is logged and dropped.
void dispatch(std::move_only_function<void()> task);

// True on the thread that called build().
bool on_main_thread();
void set_main_thread();

}  // namespace launcher_lib::shell::gtk
