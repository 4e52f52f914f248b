#!/usr/bin/env python3
"""A Wine prefix's session: one supervisor process that starts what every run
of the prefix shares (a private Xvfb, the Wine server and Wine's desktop),
watches it, and ends it all. scripts/wine-session.sh is the runs' side.

  wine-session.py start PREFIX        starts the session unless one is up
  wine-session.py hold PREFIX PID     keeps it up while process PID lives
  wine-session.py release PREFIX PID  lets that hold go
  wine-session.py server-folders PREFIX  where Wine keeps the prefix's server

Its files sit in PREFIX/.session, so that they go with the prefix:
  runs.lock   each run holds a shared lock on it for its whole life, and
              marks its end on it (its mtime); the session ends LINGER
              seconds after the last one has let go
  start.lock  held by whoever starts a session, until it is up
  record      "ID DISPLAY STATE", written whole (a rename) by the supervisor
              only; ID is its process id and start time, STATE up or ending
  ended       "ID CAUSE" for each session that ended on a death or a signal
  log         the messages of the supervisor and its children once it is up
              (before that, they go to the run that starts it)

The supervisor's children are tied to its life (PR_SET_PDEATHSIG), and the
death of any one of them ends the session. Wine's own programs (its services,
the desktop) are children of Wine programs, not of the server: so every
program of the session carries the marker DROPSUM_WINE_SESSION=ID in its
environment (the runs pass it too), and a guard process (wine-session.py
guard ID) started with the supervisor kills, at the end, every process left
that carries it or is in the supervisor's process session. The guard acts
once it reads the end of a pipe that only the supervisor holds: also when the
supervisor is killed outright.
"""
import ctypes
import fcntl
import hashlib
import os
import select
import signal
import socket
import subprocess
import sys
import time

LINGER = float(os.environ.get("DROPSUM_WINE_SESSION_LINGER", "3"))
START_LIMIT = 300  # seconds; a prefix's first boot on a busy machine takes a minute
# Wine finds a prefix's server through a socket under TMPDIR, so the whole
# session uses one, whatever the runs' own TMPDIR is (the runs' side,
# wine-session.sh, has the same default).
WINE_TMPDIR = os.environ.get("DROPSUM_WINE_TMPDIR", "/tmp")
SCRIPTS = os.path.dirname(os.path.realpath(__file__))


class Ended(Exception):
    """The session ends, for the reason given."""


def say(text):
    try:
        print("wine-session: " + text, file=sys.stderr, flush=True)
    except OSError:  # the run that started the supervisor may be gone
        pass


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name; None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(") ", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in "ZX" else fields


def process_id(pid):
    """The process id and its start time, which name one process for good."""
    fields = stat_fields(pid)
    return f"{pid}.{fields[19]}" if fields else None


def read_record(folder):
    """The record's fields if its supervisor still runs."""
    try:
        with open(os.path.join(folder, "record")) as record:
            fields = record.read().split()
    except OSError:
        return None
    if len(fields) != 3 or process_id(fields[0].partition(".")[0]) != fields[0]:
        return None
    return fields


def server_folders(prefix):
    """Where Wine keeps the prefix's server (its socket and lock file):
    server-DEVICE-INODE under TMPDIR, in .wine-UID or (Debian's Wine) in a
    folder the server names in PREFIX/wineserver, which must be a plain name."""
    try:
        with open(f"{prefix}/wineserver") as named:
            folder = named.read().strip()
    except OSError:
        folder = f".wine-{os.getuid()}"
    if not folder or "/" in folder or folder in (".", ".."):
        return []
    status = os.stat(prefix)
    return [f"{WINE_TMPDIR}/{folder}/server-{status.st_dev:x}-{status.st_ino:x}"]


def print_server_folders(prefix):
    for folder in server_folders(prefix):
        print(folder)
    return 0


def session_folder(prefix):
    folder = os.path.join(os.path.realpath(prefix), ".session")
    os.makedirs(folder, exist_ok=True)
    return folder


def lock(file, mode, what):
    """flock, saying so if it has to wait long."""
    deadline = time.monotonic() + 30
    while True:
        try:
            return fcntl.flock(file, mode | fcntl.LOCK_NB)
        except BlockingIOError:
            if deadline and time.monotonic() > deadline:
                say(f"still waiting for {what} after 30 s")
                deadline = None
            time.sleep(0.05)


def start(prefix):
    prefix = os.path.realpath(prefix)
    folder = session_folder(prefix)
    with open(os.path.join(folder, "start.lock"), "a") as start_lock:
        lock(start_lock, fcntl.LOCK_EX, f"{folder}/start.lock: a session of the prefix is starting")
        # A session that is ending lets go of everything first.
        while (record := read_record(folder)) and record[2] != "up":
            time.sleep(0.05)
        if record:
            return 0
        messages, write = os.pipe()
        # The supervisor holds the start lock (the same open file) until it is
        # up; that and its messages' pipe are the only descriptors it has.
        subprocess.Popen(
            [sys.executable, os.path.realpath(__file__), "serve", prefix],
            stdin=subprocess.DEVNULL, stdout=write, stderr=write, pass_fds=(start_lock.fileno(),),
            start_new_session=True, env=dict(os.environ, DROPSUM_WINE_SESSION_LOCK=str(start_lock.fileno())))
        os.close(write)
    with os.fdopen(messages) as lines:
        for line in lines:
            if line == "ready\n":
                return 0
            sys.stderr.write(line)
    say(f"the session of {prefix} did not start")
    return 1


def tie_to_parent(death_signal):
    """For subprocess's preexec_fn: the child gets DEATH_SIGNAL when its parent ends."""
    parent = os.getpid()

    def tie():
        ctypes.CDLL(None, use_errno=True).prctl(1, death_signal)  # PR_SET_PDEATHSIG
        if os.getppid() != parent:  # it died before the tie was made
            os._exit(1)
    return tie


def close_inherited(keep):
    for name in os.listdir("/proc/self/fd"):
        if int(name) not in keep:
            try:
                os.close(int(name))
            except OSError:
                pass


def session_processes(marker, sid, spare):
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in spare:
            continue
        try:
            fields = stat_fields(name)
            if fields and (int(fields[3]) == sid or marker in open(f"/proc/{name}/environ", "rb").read().split(b"\0")):
                yield int(name)
        except OSError:
            pass


def start_guard():
    """Starts the guard; returns it and the pipe end whose closing sets it off."""
    trigger, held = os.pipe()
    guard = subprocess.Popen([sys.executable, os.path.realpath(__file__), "guard", process_id(os.getpid())], stdin=trigger,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(trigger)
    return guard, held


def guard(session_id):
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)
    marker = f"DROPSUM_WINE_SESSION={session_id}".encode()
    # Taken while the supervisor is still the parent: one killed outright
    # leaves the guard to another parent.
    spare = {os.getpid(), os.getppid()}
    # The supervisor's process session, only if it made one of its own.
    sid = os.getsid(0) if os.getsid(0) == os.getppid() else None
    os.read(0, 1)
    deadline = time.monotonic() + 10
    while (left := list(session_processes(marker, sid, spare))) and time.monotonic() < deadline:
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
    return 0


class Supervisor:
    def __init__(self, prefix):
        self.prefix = prefix
        self.folder = session_folder(prefix)
        self.id = process_id(os.getpid())
        # Each child's Popen (which alone reaps it: subprocess reaps the
        # processes of Popens it has lost, so no waitpid of ours may) and what
        # it is, for messages.
        self.children = {}
        self.display = None
        self.server = None
        self.stop_cause = None
        # The children's messages, passed on by the supervisor: to the
        # starting run while it starts, then to the log.
        self.messages, self.messages_end = os.pipe()
        # Xvfb's own, kept back while it starts: it says so for each display
        # it finds taken, and those are no news unless it fails.
        self.xvfb_messages, self.xvfb_messages_end = os.pipe()
        self.kept_back = b""
        for end in (self.messages, self.xvfb_messages):
            os.set_blocking(end, False)
        # As a run's (wine_session_join in wine-session.sh).
        os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8", WINEDLLOVERRIDES="mscoree,mshtml=",
                          TMPDIR=WINE_TMPDIR, DROPSUM_WINE_SESSION=self.id)
        os.environ.pop("DISPLAY", None)

    def write(self, name, text, append=False):
        """Writes a file of the session's folder, only the folder it started in."""
        if append:
            with open(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644, dir_fd=self.folder_fd), "w") as f:
                f.write(text)
            return
        temporary = f"{name}.{os.getpid()}"
        with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=self.folder_fd), "w") as f:
            f.write(text)
        os.rename(temporary, name, src_dir_fd=self.folder_fd, dst_dir_fd=self.folder_fd)

    def spawn(self, what, command, death_signal, **options):
        options.setdefault("stdout", self.messages_end)
        options.setdefault("stderr", self.messages_end)
        child = subprocess.Popen(command, stdin=options.pop("stdin", subprocess.DEVNULL),
                                 preexec_fn=tie_to_parent(death_signal), **options)
        self.children[child] = what
        return child

    def pass_messages(self, keep_back=False):
        try:
            while text := os.read(self.xvfb_messages, 65536):
                self.kept_back += text
        except OSError:
            pass
        texts, self.kept_back = (self.kept_back, b"") if not keep_back else (b"", self.kept_back)
        try:
            while text := texts or os.read(self.messages, 65536):
                texts = b""
                os.write(2, text)
        except OSError:  # none left, or nowhere to write them
            pass

    def check_children(self):
        """Ends the session on a signal that asked for it or on a child's death.
        Signal handlers only note their cause: an exception raised inside one
        may land where Python swallows it (a Popen's __del__, say)."""
        if self.stop_cause:
            raise Ended(self.stop_cause)
        for child, what in list(self.children.items()):
            if child.poll() is not None:
                del self.children[child]
                raise Ended(f"{what} (process {child.pid}) ended, {describe(child.returncode)}")

    def wait_for(self, ready):
        while not ready():
            self.pass_messages(keep_back=True)
            self.check_children()
            time.sleep(0.02)

    def start(self):
        xvfb_display, display_end = os.pipe()
        # No reset when the last client leaves: Xvfb would write its display to the pipe again.
        self.spawn("the session's Xvfb", ["Xvfb", "-displayfd", str(display_end), "-screen", "0", "1280x1024x24",
                                          "-nolisten", "tcp", "-noreset"], signal.SIGTERM, pass_fds=(display_end,),
                   stderr=self.xvfb_messages_end)
        os.close(display_end)
        self.wait_for(lambda: select.select([xvfb_display], [], [], 0.1)[0])
        self.display = ":" + os.read(xvfb_display, 64).decode().strip()
        # The server in the foreground, a child; SIGINT ends it as wineserver -k does.
        self.server = self.spawn("the Wine server", ["wineserver", "-f", "-p"], signal.SIGINT)
        self.wait_for(self.server_listens)
        os.environ["DISPLAY"] = self.display
        # Its messages go through the supervisor too: the Wine services its
        # first boot starts keep its output for the whole session.
        setup = subprocess.Popen([f"{SCRIPTS}/wine-prefix.sh", "--in-session", self.prefix], stdin=subprocess.DEVNULL,
                                 stdout=self.messages_end, stderr=self.messages_end)
        self.wait_for(lambda: setup.poll() is not None)
        if setup.returncode:
            raise Ended(f"the prefix's setup (wine-prefix.sh) failed with exit code {setup.returncode}")
        # Wine's desktop ends with the last program on it, and the next program
        # would start it anew with its own standard error (a test's output
        # pipe, held for as long as any program runs): the keeper, a program
        # that waits for input that never comes, keeps it up.
        self.spawn("the desktop keeper (cmd.exe)", ["wine", "cmd.exe"], signal.SIGKILL,
                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        desktop = subprocess.Popen(["wine", "rundll32.exe", "user32.dll,GetDesktopWindow"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=self.messages_end)
        self.wait_for(lambda: desktop.poll() is not None)
        self.write("record", f"{self.id} {self.display} up\n")
        self.kept_back = b""

    def server_listens(self):
        return any(os.path.exists(f"{folder}/socket") for folder in server_folders(self.prefix))

    def watch(self, runs):
        """Until no run is left for LINGER seconds; returns holding the lock.
        A run that leaves also marks the time on the lock file (its mtime),
        for runs too short to be seen here."""
        last_run = time.time()
        while True:
            self.pass_messages()
            self.check_children()
            try:
                fcntl.flock(runs, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                last_run = time.time()
            else:
                if time.time() - max(last_run, os.fstat(runs).st_mtime) >= LINGER:
                    return
                fcntl.flock(runs, fcntl.LOCK_UN)
            time.sleep(0.1)

    def end(self, guard, trigger, cause):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
            signal.signal(number, signal.SIG_IGN)
        try:
            if self.display:
                self.write("record", f"{self.id} {self.display} ending\n")
            if cause:
                self.write("ended", f"{self.id} {cause}\n", append=True)
        except OSError as error:
            say(f"could not write the session's record: {error}")
        if self.server in self.children:
            self.server.send_signal(signal.SIGINT)  # it ends its programs and saves the registry
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                pass
        os.close(trigger)
        guard.wait()
        for child in self.children:
            child.poll()


def describe(returncode):
    """A Popen's return code in words."""
    if returncode < 0:
        return f"killed by {signal.Signals(-returncode).name}"
    return f"exit code {returncode}"


def serve(prefix):
    start_lock = int(os.environ.pop("DROPSUM_WINE_SESSION_LOCK"))
    supervisor = Supervisor(prefix)
    supervisor.folder_fd = os.open(supervisor.folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        supervisor.log = os.open("log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=supervisor.folder_fd)
    except OSError as error:
        say(f"its log cannot be written ({error}); the session's programs' messages are lost")
        supervisor.log = os.open(os.devnull, os.O_WRONLY)
    guard, trigger = start_guard()

    def stop(number, _):
        supervisor.stop_cause = supervisor.stop_cause or f"the session's supervisor got {signal.Signals(number).name}"

    def too_slow(*_):
        supervisor.stop_cause = supervisor.stop_cause or f"the session did not start within {START_LIMIT} s"

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop)
    signal.signal(signal.SIGALRM, too_slow)
    cause = None
    try:
        signal.alarm(START_LIMIT)
        supervisor.start()
        signal.alarm(0)
        os.close(start_lock)
        try:
            print("ready", flush=True)
        except OSError:  # the run that started it is gone
            pass
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.dup2(supervisor.log, 2)
        supervisor.watch(os.open("runs.lock", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644,
                                 dir_fd=supervisor.folder_fd))
    except Ended as ended:
        cause = str(ended)
        supervisor.pass_messages()
        say(f"the session of {prefix} ends: {cause}")
    except OSError as error:
        cause = f"the session's supervisor failed: {error}"
        say(cause)
    supervisor.end(guard, trigger, cause)
    return 1 if cause else 0


def hold_address(prefix, pid):
    return "\0dropsum-wine-hold-" + hashlib.sha256(f"{os.path.realpath(prefix)}\0{pid}".encode()).hexdigest()[:32]


def hold(prefix, pid):
    """Forks the holder; returns once it holds the session."""
    watched = os.pidfd_open(int(pid))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(hold_address(prefix, pid))
    listener.listen()
    runs = open(os.path.join(session_folder(prefix), "runs.lock"), "a")
    fcntl.flock(runs, fcntl.LOCK_SH)
    if os.fork():
        return 0
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for number in (0, 1, 2):
        os.dup2(devnull, number)
    close_inherited({0, 1, 2, watched, listener.fileno(), runs.fileno()})
    readable = select.select([watched, listener], [], [])[0]
    runs.close()
    if listener in readable:
        listener.accept()[0].sendall(b"released\n")
    os._exit(0)


def release(prefix, pid):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as holder:
        try:
            holder.connect(hold_address(prefix, pid))
        except OSError:
            say(f"no hold of {os.path.realpath(prefix)} for process {pid} was left")
            return 0
        holder.recv(64)
    return 0


if __name__ == "__main__":
    commands = {"start": (start, 1), "serve": (serve, 1), "guard": (guard, 1), "hold": (hold, 2), "release": (release, 2),
                "server-folders": (print_server_folders, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != commands[sys.argv[1]][1] + 2:
        print("usage: wine-session.py start PREFIX | hold PREFIX PID | release PREFIX PID | server-folders PREFIX",
              file=sys.stderr)
        sys.exit(2)
    sys.exit(commands[sys.argv[1]][0](*sys.argv[2:]))
