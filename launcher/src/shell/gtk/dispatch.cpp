#include "shell/gtk/dispatch.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>
#include <thread>

namespace launcher_lib::shell::gtk {

namespace {

using Task = std::move_only_function<void()>;

std::atomic<std::thread::id> main_thread_id{};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  try {
    (*task)();
  } catch (const std::exception& error) {
    spdlog::error("tâche du fil principal interrompue error={}", error.what());
  } catch (...) { spdlog::error("tâche du fil principal interrompue error=inconnue"); }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void dispatch(Task task) {
  if (!task) return;
  // At the default priority: answers to the page and events must not wait
  // behind the web view's own loading and drawing, as a low-priority idle
  // source would.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), free_task);
}

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void set_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

}  // namespace launcher_lib::shell::gtk
