"""A real Kodi under a virtual X server, with a home folder of its own, driven through JSON-RPC over TCP.

    with RealKodi(home, addon_dir, env=web.env) as kodi:
        kodi.enable_addon()
        reply = kodi.request("Files.GetDirectory", {"directory": "plugin://plugin.video.pelmora/"})
        status = kodi.quit()

Kodi's home is HOME/.kodi (special://home); its log is HOME/.kodi/temp/kodi.log. JSON-RPC listens on a free
loopback TCP port (remote control from applications on this system only); the settings written before the
start turn off what would slow the start or reach the network (update checks, discovery services, feeds).
Every wait has a deadline: a Kodi that does not answer, or does not quit, is killed with its process group.
"""
import codecs
import itertools
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import time

ADDON_ID = "plugin.video.pelmora"
KODI = shutil.which("kodi")
XVFB = shutil.which("Xvfb")

START_TIMEOUT = 60
QUIT_TIMEOUT = 30

# What the log shows when an add-on's Python failed, or could not load the native module.
PYTHON_FAILURES = (
    "Traceback (most recent call last)",
    "Error Type:",
    "Error Contents:",
    "PythonToCppException",
    "dynamic module does not define",
    "ImportError",
    "ModuleNotFoundError",
    "unable to initialize python module",
    "failure in script",
    "abnormally terminating python thread",
    "script didn't stop in",
)
# What the log or Kodi's own output shows when Kodi itself went down.
CRASHES = ("Segmentation fault", "Aborted", "core dumped", "CRASH LOG", "terminate called", "Assertion")

# Kodi's interpreter logs each run of a script as "CPythonInvoker(<run>, <path>): <message>" lines, ending
# with "onExecutionDone(<run>, <path>)" however the script ended.
_INVOKER_LINE = re.compile(r"CPythonInvoker\((\d+), ([^)]*)\): (.*)|onExecutionDone\((\d+), ([^)]*)\)")


class ScriptRun:
    """One run of an add-on script in Kodi's interpreter, as the log tells it."""

    def __init__(self, number):
        self.number = number
        self.messages = []
        self.ended = False

    @property
    def succeeded(self):
        return self.ended and "script successfully run" in self.messages

    def __repr__(self):
        return f"ScriptRun({self.number}, ended={self.ended}, {self.messages})"


# What the video window shows: its folder, the folder's number of entries, the focused entry's address.
_FOLDER_LABELS = ["Container.FolderPath", "Container.NumItems", "ListItem.FileNameAndPath"]


class KodiError(Exception):
    """Kodi did not start, did not answer in time, or answered a request with an error."""


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


ADVANCED_SETTINGS = """\
<advancedsettings version="1.0">
  <loglevel hide="true">1</loglevel>
  <splash>false</splash>
  <jsonrpc>
    <compactoutput>true</compactoutput>
    <tcpport>{port}</tcpport>
  </jsonrpc>
</advancedsettings>
"""

# Settings as Kodi 20 stores them (special://profile/guisettings.xml); those not named keep their defaults.
GUI_SETTINGS = {
    "services.esenabled": "true",  # JSON-RPC over TCP (and the event server) ...
    "services.esallinterfaces": "false",  # ... on the loopback interface only
    "services.webserver": "false",
    "services.zeroconf": "false",
    "services.upnp": "false",
    "services.upnpserver": "false",
    "services.upnprenderer": "false",
    "services.airplay": "false",
    "services.wsdiscovery": "false",
    "general.addonupdates": "2",  # never check for add-on updates
    "general.addonnotifications": "false",
    "lookandfeel.enablerssfeeds": "false",
    "weather.addon": "",  # no weather fetches
    "videolibrary.updateonstartup": "false",
    "musiclibrary.updateonstartup": "false",
    "screensaver.mode": "",  # no screensaver in a long run
}


def _group_ended(leader, timeout):
    """Waits until no process of the group that `leader` leads is left; returns whether none is."""
    deadline = time.monotonic() + timeout
    while True:
        leader.poll()  # reaps the leader, which counts as a member while it is a zombie
        try:
            os.killpg(leader.pid, 0)
        except ProcessLookupError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


class RealKodi:
    def __init__(self, home, addon_dir, env=None, addon_id=ADDON_ID):
        self.home = str(home)
        self.addon_dir = addon_dir
        self.addon_id = addon_id
        self.extra_env = dict(env or {})
        self.kodi_home = os.path.join(self.home, ".kodi")
        self.log_path = os.path.join(self.kodi_home, "temp", "kodi.log")
        self.output_path = os.path.join(self.home, "kodi.out")
        self.addon_path = os.path.join(self.kodi_home, "addons", addon_id)
        self.port = free_port()
        self.host = None
        self.display = None
        self.process = None
        self.returncode = None
        self._xvfb = None
        self._ids = itertools.count(1)

    # Start and stop

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def prepare(self):
        """Writes the home folder: settings and the built add-on."""
        userdata = os.path.join(self.kodi_home, "userdata")
        os.makedirs(userdata, exist_ok=True)
        os.makedirs(os.path.dirname(self.log_path), exist_ok=True)
        with open(os.path.join(userdata, "advancedsettings.xml"), "w") as file:
            file.write(ADVANCED_SETTINGS.format(port=self.port))
        gui = dict(GUI_SETTINGS, **{"services.esport": str(free_port(socket.SOCK_DGRAM))})
        with open(os.path.join(userdata, "guisettings.xml"), "w") as file:
            file.write('<settings version="2">\n')
            for key, value in gui.items():
                file.write(f'    <setting id="{key}">{value}</setting>\n' if value else f'    <setting id="{key}" />\n')
            # Kodi refuses a settings file without these sections (empty ones keep its defaults).
            file.write("    <resolutions />\n    <viewstates />\n    <skinsettings />\n</settings>\n")
        shutil.rmtree(self.addon_path, ignore_errors=True)
        shutil.copytree(self.addon_dir, self.addon_path)

    def start(self):
        self.prepare()
        self._start_xvfb()
        # Kodi's Python finds its standard library through the first python3 on PATH: the system's one, as on
        # a user's machine, not a development interpreter of the test environment.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("KODI", "XDG_", "WAYLAND", "PYTHON", "PYENV", "VIRTUAL_ENV"))}
        env.update(HOME=self.home, DISPLAY=self.display, PATH="/usr/sbin:/usr/bin:/sbin:/bin", KODI_AE_SINK="NULL",
                   XDG_RUNTIME_DIR=self.home, CRASHLOG_DIR=self.home)
        env.update(self.extra_env)
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen([KODI, "--windowing=x11"], cwd=self.home, env=env,
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        self.wait_until_answering(START_TIMEOUT)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                [XVFB, "-displayfd", str(write_end), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(write_end)
            write_end = None
            # Xvfb writes the display number it chose once it accepts clients.
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._xvfb.poll() is not None:
                    raise KodiError("the virtual X server did not start")
                ready, _, _ = select.select([read_end], [], [], remaining)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise KodiError("the virtual X server did not start")
                    number += chunk
            self.display = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def quit(self, timeout=QUIT_TIMEOUT):
        """Asks Kodi to quit and waits; kills it after `timeout` seconds. Returns its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            try:
                self.request("Application.Quit", timeout=5)
            except (OSError, KodiError):
                pass  # Kodi may close the connection before it answers
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._kill(self.process)
            self.returncode = self.process.returncode
            raise KodiError(f"Kodi did not quit within {timeout} s; killed")
        return self.returncode

    def stop(self):
        """Ends Kodi (asked, then killed) and the X server; safe to call more than once."""
        if self.process is not None and self.process.poll() is None:
            try:
                self.quit()
            except KodiError:
                pass
        if self._xvfb is not None:
            self._kill(self._xvfb, grace=5)
            self._xvfb = None

    @staticmethod
    def _kill(process, grace=10):
        """Ends a process and the whole group it leads: terminated, then killed after `grace` seconds.

        Kodi's launcher script is the leader; Kodi itself is its child in the same group and may outlive it.
        """
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            if _group_ended(process, grace):
                break
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def _group_processes(self):
        """(pid, command name) of each process in the group that Kodi's launcher script leads."""
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    # The command name is in parentheses and may hold spaces; the fields after it are plain.
                    name, fields = stat.read().rsplit(")", 1)
                if int(fields.split()[2]) == self.process.pid:
                    yield entry, name.split("(", 1)[1]
            except (ValueError, IndexError, OSError):
                continue  # not a process, or one that ended meanwhile

    def resident_memory(self):
        """Kodi's resident memory in bytes: of kodi.bin, which runs in the group the launcher script leads."""
        for pid, name in self._group_processes():
            if name != "kodi.bin":
                continue
            try:
                with open(f"/proc/{pid}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            return int(line.split()[1]) * 1024
            except OSError:
                continue
        raise KodiError("kodi.bin is not running")

    # JSON-RPC

    def wait_until_answering(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if not self.alive():
                raise KodiError(f"Kodi ended during start-up with status {self.process.returncode}")
            try:
                return self.call("JSONRPC.Version", timeout=5)
            except (OSError, KodiError):
                if time.monotonic() > deadline:
                    raise KodiError(f"Kodi did not answer JSON-RPC within {timeout} s")
                time.sleep(0.5)

    def _connect(self, timeout):
        hosts = [self.host] if self.host else ["127.0.0.1", "::1"]
        error = None
        for host in hosts:
            try:
                connection = socket.create_connection((host, self.port), timeout=timeout)
            except OSError as exc:
                error = exc
                continue
            self.host = host
            return connection
        raise error

    def request(self, method, params=None, timeout=10):
        """Sends one request; returns Kodi's whole reply (with "result" or "error")."""
        request_id = next(self._ids)
        message = {"jsonrpc": "2.0", "method": method, "id": request_id}
        if params is not None:
            message["params"] = params
        deadline = time.monotonic() + timeout
        decoder = json.JSONDecoder()
        text_decoder = codecs.getincrementaldecoder("utf-8")()
        with self._connect(timeout) as connection:
            connection.sendall(json.dumps(message).encode())
            received = ""
            while True:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise KodiError(f"{method}: no answer within {timeout} s")
                connection.settimeout(remaining)
                try:
                    chunk = connection.recv(1 << 16)
                except socket.timeout:
                    raise KodiError(f"{method}: no answer within {timeout} s") from None
                if not chunk:
                    raise KodiError(f"{method}: Kodi closed the connection without an answer")
                received += text_decoder.decode(chunk)
                # Replies and notifications follow each other on the stream without framing.
                while True:
                    received = received.lstrip()
                    try:
                        reply, end = decoder.raw_decode(received)
                    except ValueError:
                        break
                    received = received[end:]
                    if isinstance(reply, dict) and reply.get("id") == request_id:
                        return reply

    def call(self, method, params=None, timeout=10):
        """Sends one request; returns its result, or raises KodiError with Kodi's error."""
        reply = self.request(method, params, timeout)
        if "error" in reply:
            raise KodiError(f"{method}: {reply['error']}")
        return reply.get("result")

    # The add-on

    def addon_details(self, properties=("enabled", "version", "path", "name")):
        return self.call("Addons.GetAddonDetails", {"addonid": self.addon_id, "properties": list(properties)})

    def enable_addon(self, timeout=30):
        """Enables the add-on (Kodi registers an add-on found in its folder as disabled); waits until it is."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if self.addon_details()["addon"]["enabled"]:
                    return
                self.call("Addons.SetAddonEnabled", {"addonid": self.addon_id, "enabled": True})
            except KodiError:
                pass  # not registered yet
            if time.monotonic() > deadline:
                raise KodiError(f"{self.addon_id} was not enabled within {timeout} s")
            time.sleep(0.5)

    def show_folder(self, folder, timeout=30):
        """Opens a folder (a plugin's, say) in Kodi's video window, as a user does, and waits until it lists
        entries. A question that Kodi still asks (of its first start) is answered no first: it would refuse to
        open the window. Returns the labels read last: the folder, its number of entries, the focused entry's
        address."""
        deadline = time.monotonic() + timeout
        while self.call("XBMC.GetInfoBooleans", {"booleans": ["System.HasActiveModalDialog"]})[
                "System.HasActiveModalDialog"]:
            if time.monotonic() > deadline:
                raise KodiError(f"a dialog of Kodi stayed open for {timeout} s")
            self.call("Input.Back")
            time.sleep(0.25)
        self.call("GUI.ActivateWindow", {"window": "videos", "parameters": [folder, "return"]})
        while True:
            shown = self.call("XBMC.GetInfoLabels", {"labels": _FOLDER_LABELS})
            if (shown["Container.FolderPath"].rstrip("/") == folder.rstrip("/")
                    and shown["Container.NumItems"] not in ("", "0")):
                return shown
            if time.monotonic() > deadline:
                raise KodiError(f"{folder} was not shown within {timeout} s: {shown}")
            time.sleep(0.25)

    def select_plugin_entry(self, folder, address_part, timeout=30):
        """Opens a plugin folder in Kodi's video window and selects the entry whose address holds `address_part`,
        as a user does with a remote: down the list until that entry has the focus, then select."""
        shown = self.show_folder(folder, timeout)

        def focused():
            return self.call("XBMC.GetInfoLabels", {"labels": _FOLDER_LABELS})["ListItem.FileNameAndPath"]

        # One step more than the list has entries, for the parent folder's entry above them.
        address = focused()
        for _ in range(int(shown["Container.NumItems"]) + 2):
            if address_part in address:
                self.call("Input.Select")
                return
            self.call("Input.Down")
            # Kodi answers before the focus has moved: wait until the focused entry is another one.
            deadline = time.monotonic() + 5
            while (following := focused()) == address and time.monotonic() < deadline:
                time.sleep(0.05)
            address = following
        raise KodiError(f"no entry of {folder} has an address with {address_part}")

    def enable_system_addons(self, addon_ids=("inputstream.ffmpegdirect",), timeout=10):
        """Enables the system add-ons that playback uses, and closes Kodi's first-start question about them.

        Kodi asks in a yes/no dialog whether to enable a system add-on it found disabled; nobody answers it here.
        """
        for addon_id in addon_ids:
            self.call("Addons.SetAddonEnabled", {"addonid": addon_id, "enabled": True})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.call("XBMC.GetInfoBooleans", {"booleans": ["Window.IsActive(yesnodialog)"]}).get(
                    "Window.IsActive(yesnodialog)"):
                self.call("Input.Back")
                return
            time.sleep(0.25)

    # The processes

    def mapped_files(self, name):
        """The files named `name` that Kodi's processes have mapped into memory (an extension module loaded by
        an interpreter stays mapped until the process ends), as paths; a file deleted since ends in " (deleted)"."""
        found = set()
        for pid, _ in self._group_processes():
            try:
                with open(f"/proc/{pid}/maps") as maps:
                    for line in maps:
                        fields = line.rstrip("\n").split(maxsplit=5)
                        if len(fields) == 6 and os.path.basename(fields[5].removesuffix(" (deleted)")) == name:
                            found.add(fields[5])
            except OSError:
                continue  # a process that ended meanwhile
        return found

    # The log

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def output(self):
        try:
            with open(self.output_path, encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except FileNotFoundError:
            return 0

    def log_since(self, offset):
        with open(self.log_path, "rb") as file:
            file.seek(offset)
            return file.read().decode("utf-8", errors="replace")

    def script_runs(self, script, text=None):
        """The add-on's runs of one script (a path in the add-on) in the log, or in `text`, in order."""
        path = os.path.join(self.addon_path, script)
        runs = {}
        for match in _INVOKER_LINE.finditer(self.log() if text is None else text):
            number, where, message, done_number, done_where = match.groups()
            if (where or done_where) != path:
                continue
            run = runs.setdefault(number or done_number, ScriptRun(number or done_number))
            if message is None:
                run.ended = True
            else:
                run.messages.append(message.strip())
        return list(runs.values())

    def python_failures(self, text=None):
        """The log lines that show a Python failure."""
        lines = (self.log() if text is None else text).splitlines()
        return [line for line in lines if any(failure in line for failure in PYTHON_FAILURES)]

    def crashes(self):
        lines = (self.log() + "\n" + self.output()).splitlines()
        return [line for line in lines if any(crash in line for crash in CRASHES)]

    def wait_for_runs(self, script, since, count, timeout):
        """Waits until `count` runs of `script` logged after offset `since` have ended, or `timeout` seconds;
        returns the runs logged after `since` (ended or not)."""
        deadline = time.monotonic() + timeout
        while True:
            runs = self.script_runs(script, self.log_since(since))
            if sum(run.ended for run in runs) >= count or time.monotonic() > deadline:
                return runs
            time.sleep(0.25)

    def wait_for_log(self, predicate, timeout):
        """Waits until predicate(log text) holds; returns whether it did."""
        deadline = time.monotonic() + timeout
        while True:
            if predicate(self.log()):
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.25)
