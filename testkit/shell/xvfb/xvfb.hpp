// Whole-program test harness: a private X server (Xvfb) on a free display,
// programs run under it with their output read line by line, screenshots,
// and what the X server knows of a window (geometry, decorations, size
// limits).
//
//   auto server = xvfb::Server::start();                 // Xvfb -displayfd
//   auto child = xvfb::Child::spawn({program, "arg"}, {{"DISPLAY", (*server)->display()}});
//   child->wait_for_line("READY");
//   auto window = (*server)->find_window("Avorane");     // x, y, width, height, decorated...
//   (*server)->screenshot(folder / "shot.png");          // imagemagick's import
//   (*server)->click(x, y);                              // XTest pointer
//   (*server)->close_window("Avorane");                  // WM_DELETE_WINDOW, as a window manager does
//   int status = child->wait();
//
// Needs the Debian packages xvfb, imagemagick and libxtst-dev (scripts/install-deps.sh).
// Waits have a generous safety limit so a hung program fails the test rather
// than the whole run; they are not timing assertions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_lib::shell::xvfb {

// The default safety limit of every wait.
inline constexpr std::chrono::seconds kSafetyLimit{120};

// A child process whose standard output and error are read as lines and
// whose standard input can be written to. Killed (SIGKILL) and reaped when
// dropped while it still runs.
class Child {
public:
  // Starts argv[0] (looked up in PATH) with the environment of this process,
  // changed by `set` and without the variables in `unset`. `keep_fd`, when
  // given, is passed to the child as descriptor 3.
  static std::expected<Child, std::string> spawn(const std::vector<std::string>& argv,
                                                 const std::map<std::string, std::string>& set = {},
                                                 const std::vector<std::string>& unset = {}, int keep_fd = -1);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The next line of output (without its end of line); nothing at the end
  // of the output or past the limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = kSafetyLimit);
  // Reads until a line starting with `prefix`; that line, or nothing.
  std::optional<std::string> wait_for_line(std::string_view prefix, std::chrono::milliseconds limit = kSafetyLimit);
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Every line read so far, joined with "\n" (for failure messages).
  std::string transcript() const;

  bool write_line(std::string_view line);
  void close_input();
  bool signal(int number) const;

  // Reads the rest of the output, then reaps the child: its exit status, or
  // 128 + the signal that ended it; -1 past the limit (the child is then
  // killed).
  int wait(std::chrono::milliseconds limit = kSafetyLimit);

private:
  Child() = default;
  void release();

  pid_t pid_ = -1;
  int out_ = -1;  // read end of the child's standard output and error
  int in_ = -1;   // write end of its standard input
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// What the X server knows of one top-level window.
struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  int x = 0;  // position of the window's inner area on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  // From the Motif hints that toolkits set: false when the window asks for
  // no decorations at all.
  bool decorated = true;
  // From the size hints: false when the minimum and maximum sizes are set
  // and equal to the size.
  bool resizable = true;
};

class Server {
public:
  // Starts Xvfb on a display number it picks (-displayfd), with one screen
  // of the given size, 24-bit colour.
  static std::expected<std::unique_ptr<Server>, std::string> start(int width = 1920, int height = 1080);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& display() const { return display_; }
  // The X server's process (the leader of its own process group).
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The top-level windows (children of the root window).
  std::vector<WindowInfo> windows() const;
  std::optional<WindowInfo> find_window(std::string_view title) const;
  // Polls the server until a viewable window with this title exists.
  std::optional<WindowInfo> wait_for_window(std::string_view title, std::chrono::milliseconds limit = kSafetyLimit) const;
  // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
  std::expected<void, std::string> close_window(std::string_view title) const;
  // Unmaps the window as a window manager does when it minimises it (with
  // no window manager, the toolkit takes the unmap for a minimised window);
  // map_window puts it back.
  std::expected<void, std::string> unmap_window(std::string_view title) const;
  std::expected<void, std::string> map_window(std::string_view title) const;
  // A PNG of the whole screen, or of the window's area only.
  std::expected<void, std::string> screenshot(const std::filesystem::path& png) const;
  std::expected<void, std::string> screenshot(const std::filesystem::path& png, const WindowInfo& window) const;

  // The colour of one pixel of the screen as 0xRRGGBB.
  std::optional<std::uint32_t> pixel(int x, int y) const;
  // Polls the screen until the pixel has that colour (a page painted).
  bool wait_for_pixel(int x, int y, std::uint32_t rgb, std::chrono::milliseconds limit = kSafetyLimit) const;
  // Polls the screen until the pixel is dark (each channel below 0x60): the
  // page's own background, painted.
  bool wait_for_dark(int x, int y, std::chrono::milliseconds limit = kSafetyLimit) const;
  // Polls the window's area every 50 ms until none of its pixels changed
  // for `polls` polls in a row (a page drawn whole, its pictures and text
  // in).
  bool wait_until_still(const WindowInfo& window, int polls = 10, std::chrono::milliseconds limit = kSafetyLimit) const;

  // The pointer, as a player would use it (XTest): moves to a point of the
  // screen, presses or releases the first button, or both at once.
  std::expected<void, std::string> move_pointer(int x, int y) const;
  std::expected<void, std::string> press(bool down) const;
  std::expected<void, std::string> click(int x, int y) const;
  // The keyboard (XTest), for ASCII letters, digits, space, '-' and '.';
  // '\t' is Tab and '\n' Return. The keys go to the window that
  // has the input focus.
  std::expected<void, std::string> type(std::string_view text) const;

  // The environment for a program with a window on this server: DISPLAY,
  // the X11 backend of GDK, no accessibility bus and settings kept in memory
  // (no session bus runs here).
  std::map<std::string, std::string> gui_environment() const;

private:
  Server() = default;
  static std::expected<void, std::string> run_import(const std::vector<std::string>& argv);

  std::optional<Child> process_;
  std::string display_;
  int width_ = 0;
  int height_ = 0;
};

// Gives a program a home of its own under `folder`, so that nothing of the
// user's is read or written: HOME is folder/home (made here), the XDG
// configuration, data and cache folders are inside it, and the runtime
// folder is `folder` itself.
void add_private_home(std::map<std::string, std::string>& env, const std::filesystem::path& folder);

// Writes GTK's settings in that home (XDG_CONFIG_HOME, set by
// add_private_home) so that nothing on screen moves by itself: no
// animations (web pages then prefer reduced motion) and no blinking caret.
void add_still_desktop(const std::map<std::string, std::string>& env);

// Where a test puts its screenshots: AVORANE_SCREENSHOT_DIR when it is set
// (they are kept there for a person to look at), else `fallback`. Made if
// missing.
std::filesystem::path screenshot_folder(const std::filesystem::path& fallback);

// A fresh folder under $TMPDIR (else /tmp), removed with everything in it
// when dropped.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace launcher_lib::shell::xvfb
