// x11-user: does on the X display what a person at the desktop does to a
// program's window: finds it by its title, drops files onto it with the XDND
// protocol (as a file manager does), types keys into it, and asks it to close
// the way a window manager's close button does. Built natively, not for
// Windows: it talks to the X server that Wine draws on.
//
//   x11-user find-window [--pid PID] [--timeout S] TITLE    prints the window id
//   x11-user drop [--timeout S] WINDOW PATH...               prints "drop-sent <unix time>"
//   x11-user keys WINDOW KEYSYM...                           e.g. Tab Return Escape
//   x11-user close WINDOW
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Serves twice: as the lowest XdndAware value accepted from a target, and, shifted to the top
// byte, as the version in XdndEnter (5 << 24 is 0x05000000).
constexpr long XDND_VERSION = 5;
constexpr double DEFAULT_TIMEOUT_SECONDS = 10.0;

using Clock = std::chrono::steady_clock;

int fail(const std::string& message) {
  std::fprintf(stderr, "x11-user: %s\n", message.c_str());
  return 1;
}

// X errors (a window that vanished, say) are reported and counted rather
// than fatal, so that a command can say what it was doing when they
// happened; any error still fails the command.
int x_errors = 0;

// Xlib calls this while it reads from the connection, so the error of a request without a reply
// shows up only at a later round trip. Code that compares x_errors before and after some requests
// therefore needs an XSync on both sides. Xlib ignores the returned value.
int report_x_error(Display* display, XErrorEvent* error) {
  char text[256];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "x11-user: X error: %s (request %d)\n", text, error->request_code);
  ++x_errors;
  return 0;
}

// Not copyable, since two owners would close the same connection twice. The display is null when
// the open failed, and main checks that before using it.
struct DisplayOwner {
  Display* display = XOpenDisplay(nullptr);
  DisplayOwner() = default;
  DisplayOwner(const DisplayOwner&) = delete;
  DisplayOwner& operator=(const DisplayOwner&) = delete;
  ~DisplayOwner() {
    if (display) XCloseDisplay(display);
  }
};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Wall-clock time, so that the printed moment can be compared with times taken by other processes.
// Waiting uses the steady clock instead, which a clock change can't move.
double unix_time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits up to `seconds` for X events, handing each to `handle`, until it
// returns true. False on timeout.
bool pump_until(Display* display, double seconds, const std::function<bool(XEvent&)>& handle) {
  // Fixed once before the loop, so unrelated events don't lengthen the wait.
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The queue has to be drained before select: events that Xlib has already read no longer make
    // the socket readable, and select would sleep past them. XPending also flushes pending
    // requests. An event that handle turns down is gone for good.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (handle(event)) return true;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    // tv_usec must stay below one million, so the rest is split: 2.5 s left is 2500000
    // microseconds, giving 2 s and 500000 us.
    timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ConnectionNumber(display), &readable);
    // The result isn't needed: after data, a time-out or a signal, the loop looks at the queue and
    // then at the deadline again. The set and the timeval are rebuilt for each call because select
    // may change both.
    select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait);
  }
}

// A server timestamp, got the ICCCM way: a zero-length property append on a
// window of ours comes back as a PropertyNotify carrying the server's time.
Time server_time(Display* display, Window own) {
  const Atom stamp = atom(display, "_X11_USER_TIMESTAMP");
  XChangeProperty(display, own, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  // Stays CurrentTime if no matching event comes within two seconds. Other events that arrive
  // during this wait are dropped, so call it before starting an exchange whose answers matter.
  Time time = CurrentTime;
  pump_until(display, 2.0, [&](XEvent& event) {
    if (event.type != PropertyNotify || event.xproperty.atom != stamp) return false;
    time = event.xproperty.time;
    return true;
  });
  return time;
}

// Never mapped, so nothing appears on the screen. PropertyChangeMask is what lets server_time see
// its own append. The caller must destroy the window.
Window hidden_window(Display* display) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                       InputOnly, CopyFromParent, CWEventMask, &attributes);
}

std::optional<std::string> text_property(Display* display, Window window, Atom property) {
  XTextProperty value{};
  if (!XGetTextProperty(display, window, &value, property) || !value.value) return std::nullopt;
  char** list = nullptr;
  int count = 0;
  std::optional<std::string> text;
  // The conversion returns a negative code on failure and a positive count when some characters
  // had no equivalent, so >= Success also takes text with substitutes in it. Of several strings in
  // the property, the first is used.
  if (Xutf8TextPropertyToTextList(display, &value, &list, &count) >= Success && count > 0 && list) {
    text = list[0];
  }
  if (list) XFreeStringList(list);
  XFree(value.value);
  return text;
}

std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asks for one 32-bit item of whatever type, because the properties read here differ in type. A
  // missing property is still Success, but with a count of 0, and ends as nullopt.
  if (XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // Xlib hands out format 32 data as an array of longs, also where a long has 64 bits, hence the
  // cast to unsigned long and not to a 32-bit type.
  if (data && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

bool titled(Display* display, Window window, const std::string& title) {
  auto name = text_property(display, window, atom(display, "_NET_WM_NAME"));
  // WM_NAME counts only when _NET_WM_NAME can't be read; a _NET_WM_NAME with another text is a
  // mismatch, whatever WM_NAME says.
  if (!name) name = text_property(display, window, XA_WM_NAME);
  return name && *name == title;
}

// Every viewable window with the title (and, if given, the owner's process id).
void collect_windows(Display* display, Window parent, const std::string& title,
                     std::optional<unsigned long> pid, std::vector<Window>& found) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    const Window window = children[i];
    XWindowAttributes attributes{};
    // Skipping the children too loses nothing, since a window is viewable only if all its
    // ancestors are mapped.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
      continue;
    }
    // With a pid given, a window without _NET_WM_PID doesn't match: an empty optional never equals
    // a filled one.
    if (titled(display, window, title) &&
        (!pid || cardinal_property(display, window, atom(display, "_NET_WM_PID")) == pid)) {
      found.push_back(window);
    }
    // Goes below matches as well, since a window manager may wrap a program's window in a frame of
    // its own. A titled window inside another with the same title therefore gives two matches.
    collect_windows(display, window, title, pid, found);
  }
  if (children) XFree(children);
}

struct Options {
  double timeout = DEFAULT_TIMEOUT_SECONDS;
  std::optional<unsigned long> pid;
  std::vector<std::string> words;
};

// Options may stand before, between or after the words. An option that lacks its value falls
// through to the "--" branch and is refused, and so is a path that begins with "--".
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--timeout" || arg == "--pid") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--timeout") options.timeout = std::atof(value);
      else options.pid = std::strtoul(value, nullptr, 0);
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      options.words.emplace_back(arg);
    }
  }
  return options;
}

// Base 0 takes the 0x form that find-window prints as well as a decimal id.
Window parse_window(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); }

int find_window(Display* display, const Options& options) {
  if (options.words.size() != 1) return fail("find-window needs one title");
  const auto deadline = Clock::now() + std::chrono::duration<double>(options.timeout);
  for (;;) {
    // Windows may vanish while the tree is walked: a walk that met an X
    // error is not trusted and is taken again.
    XSync(display, False);
    // The sync just before has brought in errors of earlier requests, so the difference after the
    // walk belongs to the walk alone.
    const int errors_before = x_errors;
    std::vector<Window> found;
    collect_windows(display, DefaultRootWindow(display), options.words[0], options.pid, found);
    XSync(display, False);
    if (x_errors != errors_before) {
      // Forgets the errors of this walk, which would otherwise make main fail the command even
      // after a later walk succeeds. Earlier errors stay counted.
      x_errors = errors_before;
      found.clear();
      if (Clock::now() > deadline) return fail("the window tree kept changing while it was read");
      continue;
    }
    // The deadline is looked at only after a walk, so even a time-out of 0 gets one full try.
    if (found.size() == 1) {
      std::printf("0x%lx\n", found[0]);
      return 0;
    }
    if (found.size() > 1) return fail("more than one window is titled \"" + options.words[0] + "\"");
    if (Clock::now() > deadline) return fail("no window titled \"" + options.words[0] + "\"");
    usleep(50 * 1000);
  }
}

// file:// URI of an absolute path: every byte outside the unreserved set
// (spaces and UTF-8 bytes of non-ASCII letters among them) percent-encoded.
std::string file_uri(const std::string& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char byte : path) {
    const bool plain = std::isalnum(byte) || std::strchr("-._~/", byte);
    if (plain && byte < 0x80) {
      uri += static_cast<char>(byte);
    } else {
      uri += '%';
      uri += HEX[byte >> 4];
      uri += HEX[byte & 15];
    }
  }
  return uri;
}

// The target may run in another directory, so a relative path is resolved against this program's
// own. "." and ".." parts are left as they are.
std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  char here[4096];
  return std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
}

// Plays one whole drag without moving the pointer. The hidden window is both the source named in
// the messages and the owner of the selection, so it must live until the target has finished. The
// display is borrowed and has to outlive this object, whose destructor still uses it.
class DragSource {
 public:
  DragSource(Display* display, Window target, const std::vector<std::string>& paths)
      : display_(display), target_(target), own_(hidden_window(display)) {
    for (const auto& path : paths) uri_list_ += file_uri(absolute(path)) + "\r\n";
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;
  ~DragSource() { XDestroyWindow(display_, own_); }

  int run(double timeout) {
    const auto version = cardinal_property(display_, target_, atom(display_, "XdndAware"));
    if (!version) return fail("the window is no XDND target (no XdndAware)");
    if (*version < XDND_VERSION) return fail("the window speaks XDND version " + std::to_string(*version));

    // The same timestamp goes into the ownership, the position and the drop, so a target that
    // passes it on when it asks for the data names a time at which this window owned the
    // selection.
    const Time time = server_time(display_, own_);
    // Owned before the enter: the target may ask for the data at once.
    XSetSelectionOwner(display_, atom(display_, "XdndSelection"), own_, time);
    // XSetSelectionOwner reports no refusal, and the server silently ignores a time older than the
    // last change of owner, so the owner is asked for.
    if (XGetSelectionOwner(display_, atom(display_, "XdndSelection")) != own_) {
      return fail("could not own XdndSelection");
    }
    // The low bit of the second word is clear, which says that the types are all in this message:
    // one here, and two empty slots.
    send(atom(display_, "XdndEnter"), {static_cast<long>(own_), XDND_VERSION << 24,
                                       static_cast<long>(atom(display_, "text/uri-list")), 0, 0});
    send(atom(display_, "XdndPosition"), {static_cast<long>(own_), 0, client_centre(),
                                          static_cast<long>(time),
                                          static_cast<long>(atom(display_, "XdndActionCopy"))});
    std::optional<bool> accepted;
    if (!pump(timeout, atom(display_, "XdndStatus"), [&](const XClientMessageEvent& status) {
          // Bit 0 is the target's yes or no to a drop at this position. The callback runs before
          // pump returns true, so accepted is set when it is read below.
          accepted = (status.data.l[1] & 1) != 0;
        })) {
      return fail("no XdndStatus from the window");
    }
    if (!*accepted) {
      // Ends the drag for the target too, which has already seen an enter and would otherwise go
      // on expecting messages.
      send(atom(display_, "XdndLeave"), {static_cast<long>(own_), 0, 0, 0, 0});
      XFlush(display_);
      return fail("the window refused the drop");
    }
    send(atom(display_, "XdndDrop"), {static_cast<long>(own_), 0, static_cast<long>(time), 0, 0});
    std::printf("drop-sent %.6f\n", unix_time_now());
    // Flushed now, since output to a pipe is buffered and a caller may want the line while the
    // target is still working.
    std::fflush(stdout);
    bool finished_ok = false;
    if (!pump(timeout, atom(display_, "XdndFinished"), [&](const XClientMessageEvent& finished) {
          finished_ok = (finished.data.l[1] & 1) != 0;
        })) {
      return fail("no XdndFinished from the window");
    }
    if (!finished_ok) return fail("the window did not take the drop");
    // Counts answers with the path list, not those to TARGETS: a target that merely asked which
    // types exist hasn't seen the paths.
    if (data_requests_ == 0) return fail("the window never asked for the dropped paths");
    return 0;
  }

 private:
  long client_centre() {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, target_, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, target_, DefaultRootWindow(display_), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    // Root coordinates with x in the upper and y in the lower 16 bits: a 400x200 window at (100,
    // 50) has its centre at (300, 150), packed as 300 * 65536 + 150 = 19660950. The mask keeps the
    // sign bits of a negative y out of x.
    return (static_cast<long>(x) << 16) | (y & 0xFFFF);
  }

  // A client message of format 32 has room for five longs, so data must not hold more; slots not
  // given stay zero. With an empty event mask the server delivers the event to the client that
  // created the window.
  void send(Atom type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display_;
    event.xclient.window = target_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (const long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
  }

  // Serves requests for the data while waiting for one client message.
  bool pump(double timeout, Atom wanted, const std::function<void(const XClientMessageEvent&)>& take) {
    return pump_until(display_, timeout, [&](XEvent& event) {
      if (event.type == SelectionRequest) {
        answer(event.xselectionrequest);
        // Keeps waiting: the target may ask for the data several times, and before or after the
        // drop, while one particular message is awaited.
        return false;
      }
      if (event.type != ClientMessage || event.xclient.message_type != wanted) return false;
      take(event.xclient);
      return true;
    });
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor that the conversion was refused. It is replaced only once data has
    // been stored, and the reply goes out either way so that the requestor isn't left waiting.
    reply.property = None;
    // Old clients may leave the property out; the ICCCM convention is then to use the target atom
    // as its name.
    const Atom property = request.property == None ? request.target : request.property;
    const Atom uri_list = atom(display_, "text/uri-list");
    const Atom targets = atom(display_, "TARGETS");
    if (request.target == uri_list) {
      // The data must be in place before the SelectionNotify below, which tells the requestor to
      // read it. The length is in bytes, without a closing zero.
      XChangeProperty(display_, request.requestor, property, uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list_.data()),
                      static_cast<int>(uri_list_.size()));
      reply.property = property;
      ++data_requests_;
    } else if (request.target == targets) {
      const Atom offered[] = {targets, uri_list};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  Display* display_;
  Window target_;
  Window own_;
  std::string uri_list_;
  int data_requests_ = 0;
};

int drop(Display* display, const Options& options) {
  if (options.words.size() < 2) return fail("drop needs a window and at least one path");
  const std::vector<std::string> paths(options.words.begin() + 1, options.words.end());
  DragSource source(display, parse_window(options.words[0]), paths);
  return source.run(options.timeout);
}

// Keys go where the keyboard focus is, so the window gets the focus first,
// as a click on it would give.
int keys(Display* display, const Options& options) {
  if (options.words.size() < 2) return fail("keys needs a window and at least one key");
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTEST extension");
  }
  XSetInputFocus(display, parse_window(options.words[0]), RevertToPointerRoot, CurrentTime);
  // Makes sure that the server has handled the focus change; the pause after it gives the program
  // time to react before the first key.
  XSync(display, False);
  usleep(200 * 1000);
  for (auto key = options.words.begin() + 1; key != options.words.end(); ++key) {
    const KeySym symbol = XStringToKeysym(key->c_str());
    // Both a name that Xlib doesn't know and a symbol that no key carries end as code 0. Keys
    // before the unknown one have already been typed by then.
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) return fail("unknown key " + *key);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
    usleep(100 * 1000);
  }
  return 0;
}

// What a window manager sends when its close button is pressed.
int close_window(Display* display, const Options& options) {
  if (options.words.size() != 1) return fail("close needs a window");
  const Window window = parse_window(options.words[0]);
  const Atom delete_window = atom(display, "WM_DELETE_WINDOW");
  Atom* protocols = nullptr;
  int count = 0;
  bool offered = false;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    // A window that doesn't list this protocol hasn't agreed to be closed by message, so nothing
    // is sent to it.
    for (int i = 0; i < count; ++i) offered = offered || protocols[i] == delete_window;
    XFree(protocols);
  }
  if (!offered) return fail("the window does not take WM_DELETE_WINDOW");
  // Needed just for the timestamp: server_time changes a property, which is better done on a
  // window of our own than on the target.
  const Window own = hidden_window(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(delete_window);
  event.xclient.data.l[1] = static_cast<long>(server_time(display, own));
  XSendEvent(display, window, False, NoEventMask, &event);
  XDestroyWindow(display, own);
  XSync(display, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: x11-user find-window|drop|keys|close ...");
  const auto options = parse_options(argc, argv);
  if (!options) return fail("unknown option");
  // Declared before the command runs, so the connection outlives the windows that a command makes
  // and destroys.
  DisplayOwner owner;
  if (!owner.display) return fail("cannot open the X display");
  XSetErrorHandler(report_x_error);
  const std::string_view command = argv[1];
  int status = 1;
  if (command == "find-window") status = find_window(owner.display, *options);
  else if (command == "drop") status = drop(owner.display, *options);
  else if (command == "keys") status = keys(owner.display, *options);
  else if (command == "close") status = close_window(owner.display, *options);
  else return fail("unknown command " + std::string(command));
  XSync(owner.display, False);  // errors of the last requests arrive now
  if (status == 0 && x_errors > 0) return fail("the command met an X error");
  return status;
}
