/*
 * Runs programs as child processes and drives a private Xvfb display for GUI tests. A child runs
 * in its own process group with its input and output on pipes; the server object holds such a
 * child running Xvfb, from which it learns the display number. The other server methods then share
 * only the display name: they open a short-lived Xlib connection or run ImageMagick's import.
 * Waits poll against a steady-clock deadline. The free functions near the end prepare the tested
 * program's environment, where the private home must be added before the still desktop.
 */
#include "shell/xvfb/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

extern char** environ;

namespace launcher_lib::shell::xvfb {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a deadline into a poll timeout. A past deadline gives 0, since a negative timeout would
// make poll wait forever, and the cap of one hour (3,600,000 ms) keeps the cast to int in range.
// Fractions are cut: 0.4 ms left counts as 0, which callers read as expired.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
}

// Leaves -1 behind, so a second call does nothing and cannot close an unrelated file that has
// since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads one line from `fd` (a descriptor of its own, not a Child).
std::optional<std::string> read_fd_line(int fd, Clock::time_point deadline) {
  // Reads one byte at a time, so nothing after the newline is taken from the descriptor. A timeout
  // drops a partial line, while end of file returns it if it isn't empty.
  std::string line;
  while (true) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Xlib's default handler ends the process on a protocol error. A window can vanish between being
// listed and being queried, so errors are swallowed here and show up as failed return values in
// the callers.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Owns one connection for the length of a scope. The display is null when it could not be opened,
// which callers must check before use. Copying is disabled because two owners would close the same
// display twice.
struct XConnection {
  Display* display;
  // The error handler is global to the process, not tied to this display, and stays installed
  // after the connection closes.
  explicit XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) { XSetErrorHandler(ignore_x_errors); }
  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
};

// Prefers the UTF-8 title and falls back on the older WM_NAME property when the first is absent or
// of another type. The length 1024 counts 32-bit units, so at most 4096 bytes of title are read.
std::optional<std::string> window_title(Display* display, Window window) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<const char*>(data), count);
    XFree(data);
    if (type == utf8) return title;
  }
  char* fetched = nullptr;
  if (XFetchName(display, window, &fetched) != 0 && fetched != nullptr) {
    std::string title(fetched);
    XFree(fetched);
    return title;
  }
  return std::nullopt;
}

// Motif hints: flags, functions, decorations, input mode, status.
bool asks_for_decorations(Display* display, Window window) {
  // A window without usable hints counts as decorated. Flags 2 with decorations 0 give false;
  // flags 0 give true whatever the decorations field holds.
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return true;
  }
  bool decorated = true;
  if (format == 32 && count >= 3) {
    // Xlib delivers format 32 properties as an array of long, even where long has 64 bits, so
    // reading them as 32-bit integers would pick the wrong fields.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    constexpr unsigned long kDecorationsFlag = 1UL << 1;
    if ((values[0] & kDecorationsFlag) != 0) decorated = values[2] != 0;
  }
  XFree(data);
  return decorated;
}

// A window counts as fixed when its minimum and maximum sizes both equal its current size. At
// 800x600, limits of 800x600 on both sides give false; a minimum of 400x300 gives true, and so
// does a missing limit.
bool resizable(Display* display, Window window, int width, int height) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display, window, &hints, &supplied) == 0) return true;
  if ((hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0) return true;
  return !(hints.min_width == width && hints.max_width == width && hints.min_height == height && hints.max_height == height);
}

}  // namespace

// ---- Child ----

std::expected<Child, std::string> Child::spawn(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& set,
                                               const std::vector<std::string>& unset, int keep_fd) {
  if (argv.empty()) return std::unexpected("aucun programme à lancer");
  // Everything that allocates memory is prepared before the fork, since the child may not allocate
  // if another thread held the heap lock at that moment.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equal = text.find('=');
    if (equal == std::string_view::npos) continue;
    environment[std::string(text.substr(0, equal))] = std::string(text.substr(equal + 1));
  }
  // Removals come before additions, so a name present in both lists ends up set.
  for (const std::string& name : unset) environment.erase(name);
  for (const auto& [name, value] : set) environment[name] = value;

  std::vector<std::string> env_texts;
  for (const auto& [name, value] : environment) env_texts.push_back(name + "=" + value);
  // The pointers refer into the strings of env_texts, so they are taken once that vector is
  // complete: growing it afterwards could move the strings and leave the pointers dangling.
  std::vector<char*> env_pointers;
  for (std::string& text : env_texts) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  std::array<int, 2> out{-1, -1};
  std::array<int, 2> in{-1, -1};
  // Close-on-exec keeps these ends out of programs started elsewhere in the process. The copies
  // that dup2 makes onto 0, 1 and 2 in the child don't inherit the flag, so they survive the exec.
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(in.data(), O_CLOEXEC) != 0) {
    close_fd(out[0]);
    close_fd(out[1]);
    return std::unexpected(fmt::format("tube impossible : {}", std::strerror(errno)));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because the close calls may overwrite errno.
    const int error = errno;
    for (int& fd : out) close_fd(fd);
    for (int& fd : in) close_fd(fd);
    return std::unexpected(fmt::format("fork impossible : {}", std::strerror(error)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setpgid(0, 0);
    // The program starts as from a shell: no signal ignored or blocked by the
    // test program (what it handles is reset by the exec itself).
    for (int number = 1; number < NSIG; ++number) {
      if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
    }
    // The blocked-signal mask survives both fork and exec, so it has to be emptied explicitly.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // The kept descriptor reaches the program as number 3. When it already is 3, dup2 would change
    // nothing and leave close-on-exec set, so the flag is cleared directly. The close that follows
    // then starts at 4 instead of 3.
    if (keep_fd >= 0) {
      if (keep_fd == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(keep_fd, 3);
      }
    }
    ::close_range(keep_fd >= 0 ? 4 : 3, ~0U, 0);
    ::execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    ::_exit(127);
  }
  // The parent gives up the child's ends. Holding the write end of the output pipe would prevent
  // read_line from ever seeing end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  Child child;
  child.pid_ = pid;
  child.out_ = out[0];
  child.in_ = in[1];
  // A program that cannot be executed still yields a Child: the forked process exits with 127, and
  // wait reports that status.
  return child;
}

// The source is left with pid -1 and closed descriptors, so its destructor neither kills nor
// closes what has moved here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      in_(std::exchange(other.in_, -1)),
      pending_(std::move(other.pending_)),
      lines_(std::move(other.lines_)),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is killed and reaped before its fields are overwritten; otherwise
    // nothing would own it any more.
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    in_ = std::exchange(other.in_, -1);
    pending_ = std::move(other.pending_);
    lines_ = std::move(other.lines_);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { release(); }

// Kills and reaps a process that has not been waited for. The status check matters because a
// reaped pid may be given to another process. The group is killed first, then the process itself,
// which may not have entered its own group yet. Running it twice is harmless, as the pid and
// descriptors are reset.
void Child::release() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  }
  pid_ = -1;
  close_fd(out_);
  close_fd(in_);
}

// Returns the next line without its newline, from the buffer first and then from the pipe. After
// reading "ab\ncd" it returns "ab" and keeps "cd"; a timeout then gives nothing but still keeps
// "cd", and end of file returns it as the last line. Each returned line is also recorded for the
// transcript.
std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      lines_.push_back(line);
      return line;
    }
    if (out_ < 0) break;
    pollfd entry{out_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(out_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Closing here sends later calls straight to the leftover text instead of polling a finished
      // pipe.
      close_fd(out_);
      break;
    }
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (pending_.empty()) return std::nullopt;
  std::string line = std::exchange(pending_, {});
  lines_.push_back(line);
  return line;
}

// The limit covers the whole search, not each line. Lines that don't match are consumed but stay
// in the transcript. An empty result means either that time ran out or that the output ended.
std::optional<std::string> Child::wait_for_line(std::string_view prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)))) {
    if (line->starts_with(prefix)) return line;
  }
  return std::nullopt;
}

// Holds what has been read so far, with the child's output and errors mixed since they share one
// pipe. Text still in the pipe is not included.
std::string Child::transcript() const {
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out + pending_;
}

bool Child::write_line(std::string_view line) {
  if (in_ < 0) return false;
  std::string text(line);
  text.push_back('\n');
  // A pipe may accept part of the text, so the loop resumes after the bytes already written.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(in_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Gives the child end of file on its standard input once it has read what was sent; write_line
// returns false from then on.
void Child::close_input() { close_fd(in_); }

// Signals the process alone, not its group, and refuses once the status is known because the pid
// may have been reused.
bool Child::signal(int number) const { return pid_ > 0 && !status_ && ::kill(pid_, number) == 0; }

// Returns the exit code, or 128 plus the signal number: a child killed by SIGKILL (9) gives 137.
// On timeout the child is killed and the result is -1, also for later calls. Lines read while
// waiting go to the transcript and are not returned by read_line afterwards.
int Child::wait(std::chrono::milliseconds limit) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (remaining_ms(deadline) == 0) {
      release();
      return -1;
    }
    // Collects output meanwhile, so a chatty child never blocks on a full pipe.
    if (out_ >= 0) {
      // The 20 ms limit also sets how often the exit is checked when the child is silent.
      read_line(std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // What the child wrote before it ended; its own children may hold the
  // pipe open longer, so only what is there now.
  while (out_ >= 0 && read_line(std::chrono::milliseconds(0))) {}
  // Keeps an unfinished last line, which the transcript then shows with a newline added.
  if (!pending_.empty()) lines_.push_back(std::exchange(pending_, {}));
  ::kill(-pid_, SIGKILL);  // whatever of its group is left
  close_fd(out_);
  close_fd(in_);
  return *status_;
}

// ---- Server ----

std::expected<std::unique_ptr<Server>, std::string> Server::start(int width, int height) {
  // Xvfb picks a free display number itself and writes it to descriptor 3 when it is ready, so
  // reading that line serves both as the number and as the signal that clients may connect.
  std::array<int, 2> ready{-1, -1};
  if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("tube impossible : {}", std::strerror(errno)));
  }
  auto child = Child::spawn(
      {"Xvfb", "-displayfd", "3", "-screen", "0", fmt::format("{}x{}x24", width, height), "-nolisten", "tcp", "-noreset"}, {}, {},
      ready[1]);
  // Must be closed before reading: with this copy open, an Xvfb that dies early would cause no end
  // of file and the read would last the full 30 seconds.
  close_fd(ready[1]);
  if (!child) {
    close_fd(ready[0]);
    return std::unexpected(child.error());
  }
  const auto number = read_fd_line(ready[0], Clock::now() + std::chrono::seconds(30));
  close_fd(ready[0]);
  if (!number || number->empty()) {
    // Ends an Xvfb that is running but silent, so that wait can collect its status and output for
    // the message.
    child->signal(SIGKILL);
    const int status = child->wait(std::chrono::seconds(5));
    return std::unexpected(
        fmt::format("Xvfb n'a pas démarré (statut {}, paquet xvfb installé ?) : {}", status, child->transcript()));
  }
  std::unique_ptr<Server> server(new Server());
  server->process_ = std::move(*child);
  server->display_ = ":" + *number;
  server->width_ = width;
  server->height_ = height;
  return server;
}

Server::~Server() {
  if (process_) {
    // SIGTERM lets Xvfb remove its lock file and socket. If it outlasts the 10 seconds, wait kills
    // it.
    process_->signal(SIGTERM);
    if (process_->wait(std::chrono::seconds(10)) < 0) process_.reset();
  }
}

// Lists the direct children of the root window, mapped or not, in stacking order from the bottom
// up. An unreachable display gives an empty list, just like a display without windows.
std::vector<WindowInfo> Server::windows() const {
  std::vector<WindowInfo> out;
  XConnection connection(display_);
  Display* display = connection.display;
  if (display == nullptr) return out;
  Window root = DefaultRootWindow(display);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // The window may have been destroyed since the tree was read, in which case it is left out.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    WindowInfo info;
    info.id = children[i];
    info.title = window_title(display, children[i]).value_or("");
    int x = 0;
    int y = 0;
    Window child = 0;
    // Maps the window's own corner (0, 0) to root coordinates, the ones that screenshots, pixels
    // and clicks use.
    XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
    info.x = x;
    info.y = y;
    info.width = attributes.width;
    info.height = attributes.height;
    info.viewable = attributes.map_state == IsViewable;
    info.decorated = asks_for_decorations(display, children[i]);
    info.resizable = resizable(display, children[i], attributes.width, attributes.height);
    out.push_back(std::move(info));
  }
  if (children != nullptr) XFree(children);
  return out;
}

// Titles must match exactly. A viewable window wins over hidden ones with the same title, even if
// it is listed later; failing that, the first hidden one is returned.
std::optional<WindowInfo> Server::find_window(std::string_view title) const {
  std::optional<WindowInfo> hidden;
  for (WindowInfo& info : windows()) {
    if (info.title != title) continue;
    if (info.viewable) return info;
    if (!hidden) hidden = std::move(info);
  }
  return hidden;
}

std::optional<WindowInfo> Server::wait_for_window(std::string_view title, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (true) {
    // Looks before testing the deadline, so a limit of 0 still makes one attempt.
    if (auto found = find_window(title); found && found->viewable) return found;
    if (remaining_ms(deadline) == 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// Does `act` to the window of that title over a connection of its own, and
// returns once the X server has done it.
template <typename Act>
std::expected<void, std::string> on_window(const Server& server, std::string_view title, Act act) {
  const auto found = server.find_window(title);
  if (!found) return std::unexpected(fmt::format("fenêtre introuvable : {}", title));
  XConnection connection(server.display());
  if (connection.display == nullptr) return std::unexpected("serveur X injoignable");
  act(connection.display, found->id);
  // The round trip proves that the server has processed the requests, not that the program has
  // reacted to them. A caller still has to wait for the visible effect.
  XSync(connection.display, False);
  return {};
}

}  // namespace

// Sends the message a window manager sends when its close button is used. The window isn't
// destroyed from here: the program receives the request and decides.
std::expected<void, std::string> Server::close_window(std::string_view title) const {
  return on_window(*this, title, [](Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  });
}

// The window continues to exist, so find_window still returns it, with viewable false.
std::expected<void, std::string> Server::unmap_window(std::string_view title) const {
  return on_window(*this, title, [](Display* display, Window window) { XUnmapWindow(display, window); });
}

std::expected<void, std::string> Server::map_window(std::string_view title) const {
  return on_window(*this, title, [](Display* display, Window window) { XMapWindow(display, window); });
}

std::expected<void, std::string> Server::screenshot(const std::filesystem::path& png) const {
  return run_import({"import", "-display", display_, "-window", "root", png.string()});
}

// Crops the root image to the place and size stored in the given info, so a window moved since
// then is missed and anything overlapping it appears. "+repage" drops the offset the crop would
// otherwise leave in the image.
std::expected<void, std::string> Server::screenshot(const std::filesystem::path& png, const WindowInfo& window) const {
  return run_import({"import", "-display", display_, "-window", "root", "-crop",
                     fmt::format("{}x{}+{}+{}", window.width, window.height, window.x, window.y), "+repage", png.string()});
}

std::expected<void, std::string> Server::run_import(const std::vector<std::string>& argv) {
  auto child = Child::spawn(argv);
  if (!child) return std::unexpected(child.error());
  const int status = child->wait();
  // Covers a timeout (-1) and an import that could not be executed (127) as well as its own
  // failures.
  if (status != 0) {
    return std::unexpected(
        fmt::format("capture impossible (statut {}, paquet imagemagick installé ?) : {}", status, child->transcript()));
  }
  return {};
}

namespace {

// Runs all of the action's events over one connection, which preserves their order, and returns
// after the server has handled them.
std::expected<void, std::string> with_xtest(const std::string& name, const std::function<void(Display*)>& act) {
  XConnection connection(name);
  if (connection.display == nullptr) return std::unexpected("serveur X injoignable");
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(connection.display, &event_base, &error_base, &major, &minor)) {
    return std::unexpected("extension XTest absente");
  }
  act(connection.display);
  XSync(connection.display, False);
  return {};
}

}  // namespace

std::expected<void, std::string> Server::move_pointer(int x, int y) const {
  // Screen -1 stands for the screen the pointer is currently on.
  return with_xtest(display_, [&](Display* display) { XTestFakeMotionEvent(display, -1, x, y, CurrentTime); });
}

// Presses or releases the left button where the pointer is, so a drag is press(true),
// move_pointer, then press(false).
std::expected<void, std::string> Server::press(bool down) const {
  return with_xtest(display_, [&](Display* display) { XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime); });
}

std::expected<void, std::string> Server::click(int x, int y) const {
  return with_xtest(display_, [&](Display* display) {
    // The motion comes first because button events carry no position and act where the pointer
    // stands.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  });
}

// Sends one key press and release per character and stops at the first one it cannot map. For
// "aB?" it types "a", then Shift with "b", then fails on "?"; what was typed before stays typed.
// Bytes outside ASCII are refused too.
std::expected<void, std::string> Server::type(std::string_view text) const {
  std::string refused;
  auto typed = with_xtest(display_, [&](Display* display) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const char c : text) {
      KeySym symbol = NoSymbol;
      bool upper = false;
      if (c >= 'a' && c <= 'z')
        symbol = XK_a + (c - 'a');
      else if (c >= 'A' && c <= 'Z') {
        // Capitals use the lower-case key with Shift: 'C' gives XK_a + 2, which is XK_c.
        symbol = XK_a + (c - 'A');
        upper = true;
      } else if (c >= '0' && c <= '9')
        symbol = XK_0 + (c - '0');
      else if (c == ' ')
        symbol = XK_space;
      else if (c == '-')
        symbol = XK_minus;
      else if (c == '.')
        symbol = XK_period;
      else if (c == '\t')
        symbol = XK_Tab;
      else if (c == '\n')
        symbol = XK_Return;
      const KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
      if (key == 0) {
        refused.push_back(c);
        return;
      }
      if (upper) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, key, True, CurrentTime);
      XTestFakeKeyEvent(display, key, False, CurrentTime);
      // Shift is released after each capital, or the following letters would become capitals too.
      if (upper) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
  });
  if (!typed) return typed;
  if (!refused.empty()) return std::unexpected("touche inconnue : " + refused);
  return {};
}

// Gives the colour as 0xRRGGBB, the mask dropping bits above the 24 of colour. A point outside the
// screen makes XGetImage fail, which yields no value.
std::optional<std::uint32_t> Server::pixel(int x, int y) const {
  XConnection connection(display_);
  Display* display = connection.display;
  if (display == nullptr) return std::nullopt;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<std::uint32_t>(value & 0xFFFFFFUL);
}

bool Server::wait_for_pixel(int x, int y, std::uint32_t rgb, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (true) {
    // The colour must match exactly. A pixel that cannot be read equals no colour, so polling goes
    // on.
    if (pixel(x, y) == rgb) return true;
    if (remaining_ms(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Succeeds after `polls` unchanged comparisons in a row, which takes at least one capture more
// than that. With 3 polls, captures A A B B B B count 0 1 0 1 2 3 and succeed on the sixth. The
// area is fixed by the given info, and a capture that fails, as when part of it lies off screen,
// ends the wait with false.
bool Server::wait_until_still(const WindowInfo& window, int polls, std::chrono::milliseconds limit) const {
  XConnection connection(display_);
  Display* display = connection.display;
  if (display == nullptr || window.width <= 0 || window.height <= 0) return false;
  const auto deadline = Clock::now() + limit;
  std::vector<char> last;
  int still = 0;
  while (still < polls) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), window.x, window.y, static_cast<unsigned>(window.width),
                              static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<char> now(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    still = now == last ? still + 1 : 0;
    last = std::move(now);
    if (remaining_ms(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Dark means that red, green and blue are each below 0x60: 0x1F2A5F passes, 0x203060 doesn't
// because its blue equals the bound.
bool Server::wait_for_dark(int x, int y, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (const auto rgb = pixel(x, y);
        rgb && ((*rgb >> 16) & 0xff) < 0x60 && ((*rgb >> 8) & 0xff) < 0x60 && (*rgb & 0xff) < 0x60) {
      return true;
    }
    if (remaining_ms(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Meant for the `set` argument of spawn. It makes GTK use X11 rather than Wayland, skips the
// accessibility bridge and keeps settings in memory, apart from the user's own.
std::map<std::string, std::string> Server::gui_environment() const {
  return {{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}, {"GSETTINGS_BACKEND", "memory"}};
}

// Replaces any such entries already in the map. Only the home folder is created here, not its
// config, data and cache folders; the runtime directory is the given folder itself.
void add_private_home(std::map<std::string, std::string>& env, const std::filesystem::path& folder) {
  const std::filesystem::path home = folder / "home";
  std::filesystem::create_directories(home);
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["XDG_RUNTIME_DIR"] = folder.string();
}

// Does nothing unless the map names a configuration folder. Animations and a blinking cursor would
// keep changing pixels and stop wait_until_still from settling.
void add_still_desktop(const std::map<std::string, std::string>& env) {
  const auto config = env.find("XDG_CONFIG_HOME");
  if (config == env.end()) return;
  const std::filesystem::path gtk = std::filesystem::path(config->second) / "gtk-3.0";
  std::filesystem::create_directories(gtk);
  std::ofstream(gtk / "settings.ini") << "[Settings]\ngtk-enable-animations=false\ngtk-cursor-blink=false\n";
}

std::filesystem::path screenshot_folder(const std::filesystem::path& fallback) {
  const char* keep = std::getenv("AVORANE_SCREENSHOT_DIR");
  // An empty variable counts as unset, so the fallback is used in both cases.
  const std::filesystem::path folder = keep != nullptr && *keep != '\0' ? std::filesystem::path(keep) : fallback;
  std::filesystem::create_directories(folder);
  return folder;
}

// ---- TempFolder ----

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/avorane-shell-XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder for its owner alone, which is why the
  // path is copied from the pattern afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error code the removal reports failure instead of throwing, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace launcher_lib::shell::xvfb
