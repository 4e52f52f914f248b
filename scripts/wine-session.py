#!/usr/bin/env python3
"""A Wine prefix's session: one supervisor process that starts what every run
of the prefix shares (a private Xvfb, the Wine server and Wine's desktop),
watches it, and ends it all. scripts/wine-session.sh is the runs' side.

  wine-session.py start PREFIX        starts the session unless one is up
  wine-session.py hold PREFIX PID     keeps it up while process PID lives
  wine-session.py release PREFIX PID  lets that hold go
  wine-session.py server-folders PREFIX  where Wine keeps the prefix's server

How the session works, its files in PREFIX/.session and its scenarios:
docs/wine-session.md.
"""
import ctypes
import fcntl
import hashlib
import os
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import traceback

LINGER = float(os.environ.get("DROPSUM_WINE_SESSION_LINGER", "3"))
START_LIMIT = 300  # seconds; a prefix's first boot on a busy machine takes a minute
FOREIGN_WAIT = 10  # seconds a server of the prefix outside the session is given to end by itself
STOPPED_LIMIT = 10  # seconds a child may stay stopped (SIGSTOP, a debugger) before the session ends
ENDING_LIMIT = 30  # seconds a new start waits for an ending session
END_GRACE = 2  # seconds between SIGTERM and SIGKILL at the end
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
    except (OSError, ValueError):  # the run that started the supervisor may be gone
        pass


def reserve_standard_descriptors():
    """Opens /dev/null on whichever of 0, 1 and 2 is closed, so that no file
    of ours gets one of them and is then replaced by a child's."""
    for number in (0, 1, 2):
        try:
            os.fstat(number)
        except OSError:
            opened = os.open(os.devnull, os.O_RDWR)
            if opened != number:
                os.dup2(opened, number)
                os.close(opened)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name; None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat_file:
            fields = stat_file.read().rsplit(") ", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in "ZX" else fields


def process_id(pid):
    """The process id and its start time, which name one process for good."""
    fields = stat_fields(pid)
    return f"{pid}.{fields[19]}" if fields else None


def alive(identity):
    return process_id(identity.partition(".")[0]) == identity


def read_record(folder):
    """The record's fields if its supervisor still runs."""
    try:
        with open(os.path.join(folder, "record")) as record:
            fields = record.read().split()
    except (OSError, UnicodeDecodeError):
        return None
    if len(fields) < 3 or not alive(fields[0]):
        return None
    return fields


def server_folders(prefix):
    """Where Wine keeps the prefix's server (its socket and lock file):
    server-DEVICE-INODE under TMPDIR, in .wine-UID or (Debian's Wine) in a
    folder the server names in PREFIX/wineserver, which must be a plain name."""
    try:
        with open(f"{prefix}/wineserver", "rb") as named:
            folder = os.fsdecode(named.read().strip())
    except OSError:
        folder = f".wine-{os.getuid()}"
    if not folder or "/" in folder or folder in (".", ".."):
        return []
    status = os.stat(prefix)
    return [f"{WINE_TMPDIR}/{folder}/server-{status.st_dev:x}-{status.st_ino:x}"]


def print_server_folders(prefix):
    for folder in server_folders(prefix):
        sys.stdout.buffer.write(os.fsencode(folder) + b"\n")
    return 0


def listens(folder):
    """Whether a server answers on the socket in FOLDER (a stale file does
    not); reached through a descriptor, as a socket's address is short."""
    try:
        folder_fd = os.open(folder, os.O_PATH | os.O_DIRECTORY)
    except OSError:
        return False
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            probe.settimeout(1)
            probe.connect(f"/proc/self/fd/{folder_fd}/socket")
        return True
    except OSError:
        return False
    finally:
        os.close(folder_fd)


def foreign_servers(prefix, ours):
    """Wine servers of the prefix other than OURS (process ids): a server
    works in its server folder; a Wine program only passes through it."""
    folders = {os.path.realpath(folder) for folder in server_folders(prefix)}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in ours:
            continue
        try:
            command = open(f"/proc/{name}/cmdline", "rb").read().split(b"\0")
            if os.readlink(f"/proc/{name}/cwd") in folders and \
                    any(os.path.basename(word).startswith(b"wineserver") for word in command[:2]):
                yield int(name), [os.fsdecode(word) for word in command if word]
        except OSError:
            pass


def earlier_session(pid):
    """Words on the session of server PID, if it is one of ours: a prefix
    folder removed and made anew can get the old folder's inode, by which
    Wine names the server folder, while the old session still runs."""
    for word in environment_of(pid):
        if word.startswith(b"DROPSUM_WINE_SESSION="):
            supervisor = word.partition(b"=")[2].decode(errors="replace").partition(".")[0]
            return (f"it is the server of a session of a prefix folder that was removed (supervisor {supervisor}), "
                    "whose inode the new folder got; end that session (kill its supervisor), or ")
    return ""


def persistent(command):
    """Whether a server of COMMAND stays when its last program has ended
    (-p without a delay; Debian's launcher passes -p0 before the user's options)."""
    options = [word for word in command[1:] if word.startswith("-p")]
    return bool(options) and (options[-1] == "-p" or int(options[-1][2:] or 0) > FOREIGN_WAIT)


def session_folder(prefix):
    folder = os.path.join(os.path.realpath(prefix), ".session")
    os.makedirs(folder, exist_ok=True)
    return folder


def lock_holder(file):
    """The process that holds a lock on FILE, from /proc/locks, in words."""
    status = os.fstat(file.fileno())
    inode = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    try:
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if len(fields) > 5 and fields[5] == inode and fields[-1] != "->":
                    return f"process {fields[4]} ({describe_state(fields[4])})"
    except OSError:
        pass
    return "a process /proc/locks does not name"


def describe_state(pid):
    fields = stat_fields(pid)
    states = {"T": "stopped", "t": "stopped by a debugger", "D": "in the kernel", "R": "running", "S": "waiting"}
    return states.get(fields[0], fields[0]) if fields else "ended"


def lock(file, mode, what, limit):
    """flock, saying so if it has to wait long, failing after LIMIT seconds."""
    start = time.monotonic()
    said = False
    while True:
        try:
            return fcntl.flock(file, mode | fcntl.LOCK_NB)
        except BlockingIOError:
            waited = time.monotonic() - start
            if waited > limit:
                raise Ended(f"{what}: still held after {limit} s, by {lock_holder(file)}")
            if waited > 30 and not said:
                say(f"{what}: waiting for it, held by {lock_holder(file)}")
                said = True
            time.sleep(0.05)


def wait_for_ending(folder):
    """Until the session of FOLDER that is ending has gone, saying so if it is slow."""
    start = time.monotonic()
    said = False
    while (record := read_record(folder)) and record[2] != "up":
        supervisor = record[0].partition(".")[0]
        waited = time.monotonic() - start
        if waited > ENDING_LIMIT:
            raise Ended(f"the session before, of supervisor {supervisor} ({describe_state(supervisor)}), has been ending "
                        f"for {ENDING_LIMIT} s; end it with kill -KILL {supervisor} and run again")
        if waited > 5 and not said:
            say(f"waiting for the session before to end (supervisor {supervisor}, {describe_state(supervisor)})")
            said = True
        time.sleep(0.05)
    return record


def start(prefix):
    prefix = os.path.realpath(prefix)
    if os.path.isdir(prefix) and os.stat(prefix).st_uid != os.geteuid():
        say(f"{prefix} belongs to user {os.stat(prefix).st_uid}, not to this one ({os.geteuid()}): Wine runs a prefix "
            "only as its owner; run as that user")
        return 1
    folder = session_folder(prefix)
    with open(os.path.join(folder, "start.lock"), "a") as start_lock:
        lock(start_lock, fcntl.LOCK_EX, f"{folder}/start.lock (a session of the prefix is starting)", START_LIMIT + 30)
        if wait_for_ending(folder):
            return 0
        messages, write = os.pipe()
        ready, ready_end = os.pipe()
        # The supervisor holds the start lock (the same open file) until it is
        # up; that, its messages' pipe and its "ready" pipe are the only
        # descriptors it has.
        subprocess.Popen(
            [sys.executable, os.path.realpath(__file__), "serve", prefix],
            stdin=subprocess.DEVNULL, stdout=write, stderr=write, pass_fds=(start_lock.fileno(), ready_end),
            start_new_session=True, env=dict(os.environ, DROPSUM_WINE_SESSION_LOCK=str(start_lock.fileno()),
                                             DROPSUM_WINE_SESSION_READY=str(ready_end)))
        os.close(write)
        os.close(ready_end)
    # Its messages until it is up: it then lets go of the pipe, as a
    # supervisor that died does; the other pipe tells the two apart.
    with os.fdopen(messages, "rb") as lines:
        for line in lines:
            sys.stderr.buffer.write(line)
            sys.stderr.flush()
    with os.fdopen(ready, "rb") as answer:
        if answer.read() == b"ready\n":
            return 0
    say(f"the session of {prefix} did not start")
    return 1


def tie_to_parent(death_signal):
    """For subprocess's preexec_fn: the child gets DEATH_SIGNAL when its parent
    ends, and has a process group of its own, so that a signal to the
    supervisor's group reaches the supervisor alone, which ends it all in order."""
    parent = os.getpid()

    def tie():
        os.setpgid(0, 0)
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


def running_task(pid):
    """The fields of a thread of process PID that still runs, if any: a Wine
    program whose server has gone can end its main thread and leave another
    blocked for good, so that the process shows as a zombie while it lives on."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    return next(filter(None, (stat_fields(f"{pid}/task/{task}") for task in tasks)), None)


def environment_of(pid):
    """The environment of process PID, read through its threads (a zombie
    main thread's is unreadable)."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            return open(f"/proc/{pid}/task/{task}/environ", "rb").read().split(b"\0")
        except OSError:
            pass
    return []


def of_session(pid, marker):
    try:
        return bool(running_task(pid)) and marker in environment_of(pid)
    except OSError:
        return False


def session_processes(marker, spare):
    return [int(name) for name in os.listdir("/proc")
            if name.isdigit() and int(name) not in spare and of_session(name, marker)]


def signal_process(pid, number, marker):
    """Signals process PID if it is still of the session: through a pidfd,
    checked once open, as process ids are reused fast on a busy machine."""
    try:
        handle = os.pidfd_open(pid)
    except OSError:
        return
    try:
        if of_session(pid, marker):
            signal.pidfd_send_signal(handle, number)
    except OSError:
        pass
    finally:
        os.close(handle)


def end_processes(marker, spare):
    """SIGTERM to every process of the session, then SIGKILL to those left
    after END_GRACE seconds, until none is left (for at most 10 s more)."""
    asked = set()
    deadline = time.monotonic() + END_GRACE
    while (left := session_processes(marker, spare)) and time.monotonic() < deadline + 10:
        late = time.monotonic() >= deadline
        for pid in left:
            if late or pid not in asked:
                signal_process(pid, signal.SIGKILL if late else signal.SIGTERM, marker)
                asked.add(pid)
        time.sleep(0.05)


def start_guard():
    """Starts the guard; returns it and the pipe end whose closing sets it off."""
    trigger, held = os.pipe()
    guard = subprocess.Popen([sys.executable, os.path.realpath(__file__), "guard", process_id(os.getpid())],
                             stdin=trigger, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(trigger)
    return guard, held


def guard(session_id):
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)
    marker = f"DROPSUM_WINE_SESSION={session_id}".encode()
    # Taken while the supervisor is still the parent: one killed outright
    # leaves the guard to another parent.
    spare = {os.getpid(), os.getppid()}
    os.read(0, 1)
    end_processes(marker, spare)
    return 0


class Supervisor:
    def __init__(self, prefix):
        self.prefix = prefix
        self.folder = session_folder(prefix)
        self.folder_fd = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY)
        self.id = process_id(os.getpid())
        # Each child's Popen (which alone reaps it: subprocess reaps the
        # processes of Popens it has lost, so no waitpid of ours may) and what
        # it is, for messages.
        self.children = {}
        self.named = {}  # the children the record names, by name
        self.stopped_since = {}
        self.display = None
        self.server = None
        self.socket = None
        self.server_folder_name = None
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
        try:
            with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=self.folder_fd), "w") as f:
                f.write(text)
            os.rename(temporary, name, src_dir_fd=self.folder_fd, dst_dir_fd=self.folder_fd)
        except OSError:
            try:
                os.unlink(temporary, dir_fd=self.folder_fd)
            except OSError:
                pass
            raise

    def tidy(self):
        """Ends and removes what earlier sessions left: Wine's programs of a
        session whose supervisor, guard and server were all killed outright
        (no one else is left to end them), records half written by a
        supervisor that has gone, and the per-display locks of older scripts."""
        for marker in self.stale_markers():
            say(f"ending what a session that was killed left: the processes marked {marker.decode()}")
            end_processes(marker, {os.getpid()})
        for name in os.listdir(self.folder_fd):
            stem, _, pid = name.rpartition(".")
            if (stem == "record" and pid.isdigit() and not stat_fields(pid)) or \
                    (name.startswith("desktop-") and name.endswith(".lock")):
                try:
                    os.unlink(name, dir_fd=self.folder_fd)
                except OSError:
                    pass

    def stale_markers(self):
        """The marks of the prefix's processes whose supervisor has gone."""
        prefix = b"WINEPREFIX=" + os.fsencode(self.prefix)
        markers = set()
        for name in os.listdir("/proc"):
            try:
                if name.isdigit() and running_task(name) and prefix in (environment := environment_of(name)):
                    markers.update(word for word in environment if word.startswith(b"DROPSUM_WINE_SESSION=")
                                   and not alive(word.partition(b"=")[2].decode(errors="replace")))
            except OSError:
                pass
        return markers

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
        """Ends the session on a signal that asked for it, on a child's death
        or on one stopped for long. Signal handlers only note their cause: an
        exception raised inside one may land where Python swallows it (a
        Popen's __del__, say)."""
        if self.stop_cause:
            raise Ended(self.stop_cause)
        for child, what in list(self.children.items()):
            if child.poll() is not None:
                if child is not self.server and self.server_ends_too():
                    child, what = self.server, self.children[self.server]
                del self.children[child]
                raise Ended(f"{what} (process {child.pid}) ended, {describe(child.returncode, child is self.server)}")
            fields = stat_fields(child.pid)
            if fields and fields[0] in "Tt":
                since = self.stopped_since.setdefault(child, time.monotonic())
                if time.monotonic() - since > STOPPED_LIMIT:
                    raise Ended(f"{what} (process {child.pid}) has been {describe_state(child.pid)} for "
                                f"{STOPPED_LIMIT} s (SIGSTOP, or a debugger)")
            else:
                self.stopped_since.pop(child, None)

    def server_ends_too(self):
        """Whether the server ends within a second of another child: its end
        (wineserver -k from outside, say) ends Wine's programs first, and is
        the cause to name."""
        if self.server not in self.children:
            return False
        try:
            self.server.wait(1)
        except subprocess.TimeoutExpired:
            return False
        return True

    def wait_for(self, ready):
        while not ready():
            self.pass_messages(keep_back=True)
            self.check_children()
            time.sleep(0.02)

    def start(self):
        xvfb_display, display_end = os.pipe()
        # No reset when the last client leaves: Xvfb would write its display to the pipe again.
        self.named["Xvfb"] = self.spawn("the session's Xvfb", [
            "Xvfb", "-displayfd", str(display_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            signal.SIGTERM, pass_fds=(display_end,), stderr=self.xvfb_messages_end)
        os.close(display_end)
        self.wait_for(lambda: select.select([xvfb_display], [], [], 0.1)[0])
        self.display = ":" + os.read(xvfb_display, 64).decode().strip()
        os.environ["DISPLAY"] = self.display
        self.wait_for_foreign_servers()
        # A new prefix's first boot, and the settings, with a Wine server of
        # their own that saves them when it ends: the prefix is marked made only
        # then, so that a boot cut short is done again.
        self.run_setup([f"{SCRIPTS}/wine-prefix.sh", self.prefix])
        wine = refusing_wine(self.folder)
        # The server in the foreground, a child; SIGINT ends it as wineserver -k does.
        self.server = self.named["wineserver"] = self.spawn("the Wine server", ["wineserver", "-f", "-p"],
                                                            signal.SIGINT)
        self.wait_for(self.server_listens)
        # From here on, no program of the session can start a server of its own.
        os.environ["PATH"] = f"{wine}:{os.environ.get('PATH', '')}"
        # Wine's desktop ends with the last program on it, and the next program
        # would start it anew with its own standard error (a test's output
        # pipe, held for as long as any program runs): the keeper, a program
        # that waits for input that never comes, keeps it up.
        self.named["keeper"] = self.spawn("the desktop keeper (cmd.exe)", ["wine", "cmd.exe"], signal.SIGKILL,
                                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        desktop = subprocess.Popen(["wine", "rundll32.exe", "user32.dll,GetDesktopWindow"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=self.messages_end)
        self.wait_for(lambda: desktop.poll() is not None)
        self.named["guard"] = self.guard
        named = " ".join(f"{name}={process_id(child.pid)}" for name, child in self.named.items())
        self.write("record", f"{self.id} {self.display} up {named}\n")
        self.kept_back = b""

    def run_setup(self, command):
        # Its messages go through the supervisor too: the Wine services it
        # starts keep its output for as long as they run.
        setup = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.messages_end,
                                 stderr=self.messages_end)
        self.wait_for(lambda: setup.poll() is not None)
        if setup.returncode:
            raise Ended(f"the prefix's setup ({' '.join(map(os.path.basename, command))}) failed with exit code "
                        f"{setup.returncode}")

    def wait_for_foreign_servers(self):
        """A server of the prefix that is not the session's takes the prefix's
        server folder: one that ends by itself soon is waited for; one that
        stays fails the start, named with what ends it."""
        deadline = time.monotonic() + FOREIGN_WAIT
        said = False
        while found := next(foreign_servers(self.prefix, {os.getpid()}), None):
            pid, command = found
            if persistent(command) or time.monotonic() > deadline:
                stays = "stays until it is ended" if persistent(command) else f"did not end within {FOREIGN_WAIT} s"
                raise Ended(f"a Wine server of the prefix runs outside its session (process {pid}: "
                            f"{shlex.join(command)}) and {stays}; {earlier_session(pid)}end it and the Wine programs "
                            f"of the prefix with WINEPREFIX={shlex.quote(self.prefix)} "
                            f"TMPDIR={shlex.quote(WINE_TMPDIR)} wineserver -k")
            if not said:
                say(f"waiting up to {FOREIGN_WAIT} s for a Wine server of the prefix outside its session (process "
                    f"{pid}) to end by itself")
                said = True
            self.pass_messages(keep_back=True)
            self.check_children()
            time.sleep(0.1)

    def server_listens(self):
        folders = server_folders(self.prefix)
        if folders and listens(folders[0]):
            self.socket = f"{folders[0]}/socket"
            self.server_folder_name = read_bytes(f"{self.prefix}/wineserver")
            return True
        if self.server.poll() == 2:  # Wine's server exits so when another one holds the prefix
            self.wait_for_foreign_servers()
        return False

    def check_server_folder(self):
        """The server's socket is how programs find it: if its folder was
        removed, new programs would find no server; if a Wine program from
        outside, with another TMPDIR, renamed the folder in PREFIX/wineserver,
        the name is put back."""
        named = read_bytes(f"{self.prefix}/wineserver")
        # Never where the prefix is going (rm -rf would find the folder not empty).
        if self.server_folder_name is not None and named not in (None, self.server_folder_name) and \
                same_folder(self.prefix, self.folder_fd):
            try:
                with open(f"{self.prefix}/wineserver", "wb") as named:
                    named.write(self.server_folder_name)
                say(f"{self.prefix}/wineserver named another server folder: put back")
            except OSError as error:
                raise Ended(f"{self.prefix}/wineserver names another server folder and cannot be put back: {error}")
        try:
            is_socket = stat.S_ISSOCK(os.lstat(self.socket).st_mode)
        except OSError:
            is_socket = False
        if not is_socket:
            raise Ended(f"the Wine server's socket {self.socket} was removed, so no new program can find the server")

    def watch(self, runs):
        """Until no run is left for LINGER seconds; returns holding the lock.
        A run that leaves also marks the lock file (its mtime), for runs too
        short to be seen here: any change of it counts, whatever the clock."""
        last_run = time.monotonic()
        mark = os.fstat(runs).st_mtime_ns
        while True:
            self.pass_messages()
            self.check_children()
            self.check_server_folder()
            if os.fstat(runs).st_mtime_ns != mark:
                mark = os.fstat(runs).st_mtime_ns
                last_run = time.monotonic()
            try:
                fcntl.flock(runs, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                last_run = time.monotonic()
            else:
                if time.monotonic() - last_run >= LINGER and os.fstat(runs).st_mtime_ns == mark:
                    return
                fcntl.flock(runs, fcntl.LOCK_UN)
            time.sleep(0.1)

    def end(self, trigger, cause):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
            signal.signal(number, signal.SIG_IGN)
        try:
            if self.display:
                self.write("record", f"{self.id} {self.display} ending\n")
            if cause:
                self.write("ended", f"{self.id} {cause}\n", append=True)
        except OSError as error:
            say(f"could not write the session's record: {error}")
        saved = False
        if self.server in self.children:
            self.server.send_signal(signal.SIGINT)  # it ends its programs and saves the registry
            self.server.send_signal(signal.SIGCONT)  # also if it was stopped
            try:
                saved = self.server.wait(10) == 0
            except subprocess.TimeoutExpired:
                pass
        # A SIGKILLed Xvfb would leave its socket and lock files behind.
        xvfb = self.named.get("Xvfb")
        if xvfb in self.children:
            xvfb.terminate()
            try:
                xvfb.wait(END_GRACE)
            except subprocess.TimeoutExpired:
                pass
        os.close(trigger)
        if self.guard.poll() is None:
            self.guard.wait()
        else:  # it died: its work is done here
            end_processes(f"DROPSUM_WINE_SESSION={self.id}".encode(), {os.getpid()})
        for child in self.children:
            child.poll()
        self.mark_settings(saved)

    def mark_settings(self, saved):
        """Settings brought into this session's prefix (wine-prefix.sh
        --in-session) are marked made once its server has saved them."""
        try:
            names = os.listdir(self.prefix)
        except OSError:
            return
        for name in names:
            if name.startswith(".dropsum-ready-") and name.endswith(".pending"):
                pending = os.path.join(self.prefix, name)
                try:
                    if saved and read_bytes(pending).strip() == self.id.encode():
                        os.rename(pending, pending.removesuffix(".pending"))
                    else:
                        os.unlink(pending)
                except OSError as error:
                    say(f"could not mark the prefix's settings: {error}")


def same_folder(prefix, session_fd):
    """Whether PREFIX still holds the session folder open as SESSION_FD."""
    try:
        here, ours = os.stat(os.path.join(prefix, ".session")), os.fstat(session_fd)
    except OSError:
        return False
    return (here.st_dev, here.st_ino) == (ours.st_dev, ours.st_ino)


def read_bytes(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        return None


def wine_loader():
    """Wine's loader (wine64, or wine) beside the server program the PATH names."""
    server = shutil.which("wineserver")
    if server:
        folder = os.path.dirname(os.path.realpath(server))
        for name in ("wine64", "wine"):
            if os.access(os.path.join(folder, name), os.X_OK):
                return os.path.realpath(os.path.join(folder, name))
    raise Ended(f"Wine's loader (wine64) was not found beside its server ({server or 'no wineserver on the PATH'})")


def refusing_wine(folder):
    """A folder for the front of the session's PATH whose wine is a copy of
    Wine's loader with the project's refusing server program beside it.
    A Wine program that finds no server starts one, and the one it starts is
    the wineserver beside its loader (before WINESERVER and the PATH, which
    do not stop it): so a program of the session never starts a server of its
    own once the session's has gone, it fails saying so (wine-no-server.sh).
    The loader finds Wine's libraries and data by relative paths, which links
    beside the copy keep."""
    loader = wine_loader()
    status = os.stat(loader)
    mirror = os.path.join(folder, "wine-" + hashlib.sha256(os.fsencode(
        f"{loader}\0{status.st_size}\0{status.st_mtime_ns}")).hexdigest()[:16])
    parent = os.path.dirname(os.path.dirname(loader))
    inner = os.path.join(mirror, os.path.basename(parent), os.path.basename(os.path.dirname(loader)))
    if not os.path.isdir(mirror):
        building = f"{mirror}.{os.getpid()}"
        shutil.rmtree(building, ignore_errors=True)
        made_inner = inner.replace(mirror, building, 1)
        os.makedirs(made_inner)
        for source, target in ((os.path.dirname(parent), building), (parent, os.path.dirname(made_inner))):
            for name in os.listdir(source):
                if not os.path.exists(os.path.join(target, name)):
                    os.symlink(os.path.join(source, name), os.path.join(target, name))
        shutil.copy2(loader, os.path.join(made_inner, "wine64"))
        os.symlink("wine64", os.path.join(made_inner, "wine"))
        os.symlink(os.path.join(SCRIPTS, "wine-no-server.sh"), os.path.join(made_inner, "wineserver"))
        os.rename(building, mirror)
    link = os.path.join(folder, "wine")
    os.symlink(os.path.relpath(inner, folder), f"{link}.{os.getpid()}")
    os.rename(f"{link}.{os.getpid()}", link)
    return link


def describe(returncode, server=False):
    """A Popen's return code in words."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"killed by {name}"
    if server and returncode == 1:
        return ("exit code 1 (how Wine's server ends on SIGTERM, as from a kill, pkill or killall of processes "
                "outside the session, or on a fatal error, which the log shows)")
    if server and returncode == 0:
        return "exit code 0 (how Wine's server ends on wineserver -k or SIGINT from outside the session)"
    return f"exit code {returncode}"


def serve(prefix):
    start_lock = int(os.environ.pop("DROPSUM_WINE_SESSION_LOCK"))
    ready = int(os.environ.pop("DROPSUM_WINE_SESSION_READY"))
    supervisor = Supervisor(prefix)
    try:
        os.rename("log", "log.previous", src_dir_fd=supervisor.folder_fd, dst_dir_fd=supervisor.folder_fd)
    except OSError:
        pass
    try:
        supervisor.log = os.open("log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=supervisor.folder_fd)
    except OSError as error:
        say(f"its log cannot be written ({error}); the session's programs' messages are lost")
        supervisor.log = os.open(os.devnull, os.O_WRONLY)
    supervisor.tidy()
    supervisor.guard, trigger = start_guard()
    supervisor.children[supervisor.guard] = "the session's guard"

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
            os.write(ready, b"ready\n")
        except OSError:  # the run that started it is gone
            pass
        os.close(ready)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.dup2(supervisor.log, 2)
        supervisor.watch(os.open("runs.lock", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644,
                                 dir_fd=supervisor.folder_fd))
    except Ended as ended:
        cause = str(ended)
        # Xvfb's own messages are news only if it failed.
        xvfb = supervisor.named.get("Xvfb")
        supervisor.pass_messages(keep_back=not xvfb or xvfb.poll() is None)
        say(f"the session of {prefix} ends: {cause}")
    except Exception as error:  # a fault of its own: the session still ends in order
        cause = f"the session's supervisor failed: {error}"
        say(cause + "\n" + traceback.format_exc())
    supervisor.end(trigger, cause)
    return 1 if cause else 0


def hold_address(prefix, pid):
    return b"\0dropsum-wine-hold-" + hashlib.sha256(os.fsencode(
        f"{os.path.realpath(prefix)}\0{pid}")).hexdigest()[:32].encode()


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


def main():
    commands = {"start": (start, 1), "serve": (serve, 1), "guard": (guard, 1), "hold": (hold, 2), "release": (release, 2),
                "server-folders": (print_server_folders, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != commands[sys.argv[1]][1] + 2:
        print("usage: wine-session.py start PREFIX | hold PREFIX PID | release PREFIX PID | server-folders PREFIX",
              file=sys.stderr)
        return 2
    reserve_standard_descriptors()
    try:
        return commands[sys.argv[1]][0](*sys.argv[2:])
    except KeyboardInterrupt:
        return 130
    except (OSError, Ended) as error:
        say(f"{sys.argv[1]} {sys.argv[2]}: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
