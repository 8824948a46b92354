"""resources.lib.actions: ActionGate, the cross-process request gate in a SQLite file."""
import hashlib
import json
import os
import queue
import sqlite3
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

PYTHON = "/usr/bin/python3"
SCHEMA = "CREATE TABLE completed (id INTEGER PRIMARY KEY, signature TEXT, finished REAL)"


@pytest.fixture
def ActionGate(addon_modules):
    from resources.lib.actions import ActionGate

    return ActionGate


def rows(path):
    with sqlite3.connect(path) as database:
        return database.execute("SELECT id, signature, finished FROM completed").fetchall()


def set_finish(path, request, finished):
    with sqlite3.connect(path) as database:
        database.execute("INSERT OR REPLACE INTO completed VALUES (1, ?, ?)",
                         (hashlib.sha256(request.encode()).hexdigest(), finished))


def run(gate, error=None):
    """Takes the gate and leaves it (with error leaving the scope, when given); whether it was taken."""
    taken = gate.__enter__()
    gate.__exit__(type(error) if error else None, error, None)
    return taken


def test_construction_touches_nothing(ActionGate, tmp_path):
    gate = ActionGate(directory=tmp_path / "profile", name="navigation", request="r")
    assert gate.path == os.path.join(str(tmp_path / "profile"), "navigation.sqlite3")
    assert gate.interval == 1.0 and type(gate.interval) is float
    assert gate.connection is None
    assert not (tmp_path / "profile").exists()
    assert ActionGate(str(tmp_path), "updates", "update", 0.5).interval == 0.5


def test_first_use_creates_the_folder_file_and_table(ActionGate, tmp_path):
    folder = tmp_path / "a" / "b"
    gate = ActionGate(folder, "navigation", "request")
    before = time.time()
    assert gate.__enter__() is True
    assert gate.connection is not None
    assert (folder / "navigation.sqlite3").is_file()
    gate.__exit__(None, None, None)
    after = time.time()
    assert gate.connection is None
    [(row_id, signature, finished)] = rows(gate.path)
    assert (row_id, signature) == (1, hashlib.sha256(b"request").hexdigest())
    assert before <= finished <= after
    with sqlite3.connect(gate.path) as database:
        assert database.execute("SELECT type, name, sql FROM sqlite_master").fetchall() == [
            ("table", "completed", SCHEMA)]


@pytest.mark.parametrize("finished_ago, interval, taken", [
    (0.4, 1.0, False),
    (0.8, 1.0, False),
    (1.1, 1.0, True),
    (5.0, 1.0, True),
    (0.4, 0.2, True),
    (3.0, 10, False),     # an integer window
    (-30.0, 1.0, True),   # a finish in the future (clock set back) never makes a repeat
])
def test_repeat_window(ActionGate, tmp_path, finished_ago, interval, taken):
    gate = ActionGate(tmp_path, "navigation", "same", interval)
    assert run(gate)
    set_finish(gate.path, "same", time.time() - finished_ago)
    assert run(ActionGate(tmp_path, "navigation", "same", interval)) is taken
    assert run(ActionGate(tmp_path, "navigation", "other", interval)) is True


def test_a_refused_repeat_keeps_the_first_finish(ActionGate, tmp_path):
    gate = ActionGate(tmp_path, "navigation", "same")
    assert run(gate)
    [first] = rows(gate.path)
    assert not run(ActionGate(tmp_path, "navigation", "same"))
    assert not run(ActionGate(tmp_path, "navigation", "same"))
    assert rows(gate.path) == [first]
    set_finish(gate.path, "same", first[2] - 1.1)  # 1.1 s after that first finish
    assert run(ActionGate(tmp_path, "navigation", "same"))


def test_only_the_last_finish_counts(ActionGate, tmp_path):
    assert [run(ActionGate(tmp_path, "navigation", request)) for request in "ABA"] == [True, True, True]
    assert rows(os.path.join(tmp_path, "navigation.sqlite3"))[0][1] == hashlib.sha256(b"A").hexdigest()


def test_a_scope_left_with_an_error_records_nothing(ActionGate, tmp_path):
    assert run(ActionGate(tmp_path, "navigation", "A"))
    recorded = rows(os.path.join(tmp_path, "navigation.sqlite3"))
    gate = ActionGate(tmp_path, "navigation", "B")
    with pytest.raises(KeyError):
        with gate as taken:
            assert taken
            raise KeyError("work failed")  # never suppressed
    assert gate.connection is None
    assert rows(gate.path) == recorded
    assert run(ActionGate(tmp_path, "navigation", "B"))       # B never finished
    assert not run(ActionGate(tmp_path, "navigation", "B"))   # now it has


def test_exit_after_a_refusal_touches_nothing(ActionGate, tmp_path):
    holder = ActionGate(tmp_path, "navigation", "A")
    assert holder.__enter__()
    refused = ActionGate(tmp_path, "navigation", "B")
    assert refused.__enter__() is False and refused.connection is None
    assert refused.__exit__(None, None, None) is None
    holder.__exit__(None, None, None)
    assert rows(holder.path)[0][1] == hashlib.sha256(b"A").hexdigest()


def test_gates_of_different_names_are_independent(ActionGate, tmp_path):
    navigation = ActionGate(tmp_path, "navigation", "x")
    updates = ActionGate(tmp_path, "updates", "update")
    assert navigation.__enter__() and updates.__enter__()
    assert not ActionGate(tmp_path, "navigation", "y").__enter__()
    assert not ActionGate(tmp_path, "updates", "other").__enter__()
    navigation.__exit__(None, None, None)
    updates.__exit__(None, None, None)
    assert sorted(os.listdir(tmp_path)) == ["navigation.sqlite3", "updates.sqlite3"]


@pytest.mark.parametrize("request_text", ["ação", '["plugin://x/", [["action", "play"]]]', "", "\U0001F600"])
def test_signature_is_the_sha256_of_the_utf8_identity(ActionGate, tmp_path, request_text):
    gate = ActionGate(tmp_path, "navigation", request_text)
    assert gate.signature == hashlib.sha256(request_text.encode("utf-8")).hexdigest()
    assert run(gate)
    assert rows(gate.path)[0][1] == gate.signature


def test_a_gate_destroyed_while_held_releases_it(ActionGate, tmp_path):
    gate = ActionGate(tmp_path, "navigation", "A")
    assert gate.__enter__()
    del gate
    assert run(ActionGate(tmp_path, "navigation", "B"))


def test_a_reader_during_the_finish_does_not_fail_it(ActionGate, tmp_path):
    gate = ActionGate(tmp_path, "navigation", "A")
    assert gate.__enter__()
    reader = sqlite3.connect(gate.path, isolation_level=None, check_same_thread=False)
    reader.execute("BEGIN")
    reader.execute("SELECT * FROM sqlite_master").fetchall()  # holds a read lock until it ends
    # The finish waits for the reader (with the interpreter lock released, so that this thread runs).
    threading.Timer(0.3, lambda: reader.execute("COMMIT")).start()
    gate.__exit__(None, None, None)
    reader.close()
    assert rows(gate.path)[0][1] == hashlib.sha256(b"A").hexdigest()


def test_a_finish_that_cannot_commit_fails_and_still_closes(ActionGate, tmp_path):
    assert run(ActionGate(tmp_path, "navigation", "A"))
    recorded = rows(os.path.join(tmp_path, "navigation.sqlite3"))
    gate = ActionGate(tmp_path, "navigation", "B")
    assert gate.__enter__()
    reader = sqlite3.connect(gate.path, isolation_level=None)
    reader.execute("BEGIN")
    reader.execute("SELECT * FROM completed").fetchall()  # never lets go during the finish
    with pytest.raises(sqlite3.OperationalError, match="locked"):
        gate.__exit__(None, None, None)
    assert gate.connection is None
    reader.execute("COMMIT")
    reader.close()
    assert rows(gate.path) == recorded
    assert run(ActionGate(tmp_path, "navigation", "C"))


def damaged_not_a_database(path):
    path.write_bytes(b"this is not a database" * 100)


def damaged_malformed(path):
    with sqlite3.connect(path) as database:
        database.execute(SCHEMA)
        database.execute("INSERT INTO completed VALUES (1, 'x', 1.0)")
    database.close()
    data = bytearray(path.read_bytes())
    data[4096:8192] = b"\xff" * 4096  # the table's page
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("damage", [damaged_not_a_database, damaged_malformed])
def test_a_damaged_file_is_set_aside(ActionGate, tmp_path, damage):
    path = tmp_path / "navigation.sqlite3"
    damage(path)
    damaged = path.read_bytes()
    assert run(ActionGate(tmp_path, "navigation", "A"))
    assert (tmp_path / "navigation.sqlite3.damaged").read_bytes() == damaged
    assert rows(path)[0][1] == hashlib.sha256(b"A").hexdigest()
    assert not run(ActionGate(tmp_path, "navigation", "A"))
    assert run(ActionGate(tmp_path, "navigation", "B"))


def test_other_failures_reach_the_caller(ActionGate, tmp_path):
    (tmp_path / "navigation.sqlite3").mkdir()
    gate = ActionGate(tmp_path, "navigation", "A")
    with pytest.raises(sqlite3.OperationalError):
        gate.__enter__()
    assert gate.connection is None
    (tmp_path / "file").write_text("")
    with pytest.raises(OSError):
        ActionGate(tmp_path / "file" / "profile", "navigation", "A").__enter__()


def test_normal_path_imports_no_library(fresh_python, tmp_path):
    out = fresh_python(f"""
        import sys
        from resources.lib.actions import ActionGate
        for request in ("a", "a", "b"):
            gate = ActionGate({str(tmp_path)!r}, "navigation", request)
            gate.__enter__()
            gate.__exit__(None, None, None)
        print(sorted(name for name in ("sqlite3", "hashlib", "pathlib") if name in sys.modules))
    """)
    assert out.strip() == "[]"


def test_the_gate_holds_across_interpreters_and_their_teardown(fresh_python, addon_dir, tmp_path):
    holder = "\n".join([
        "import sys",
        f"sys.path.insert(0, {addon_dir!r})",
        "import native_import",
        "native_import.install()",
        "from resources.lib.actions import ActionGate",
        f"gate = ActionGate({str(tmp_path)!r}, 'navigation', 'held')",
        "assert gate.__enter__()",
    ])
    fresh_python(f"""
        import _xxsubinterpreters as interpreters
        from resources.lib.actions import ActionGate
        interpreter = interpreters.create()
        interpreters.run_string(interpreter, {holder!r})
        other = ActionGate({str(tmp_path)!r}, "navigation", "other")
        assert other.__enter__() is False
        interpreters.destroy(interpreter)  # torn down while holding, without __exit__
        assert other.__enter__() is True
        other.__exit__(None, None, None)
    """)


WORKER = """
import sys
sys.path.insert(0, {addon_dir!r})
import native_import
native_import.install()
from resources.lib.actions import ActionGate
held = None
print("ready", flush=True)
for line in sys.stdin:
    command, _, request = line.strip().partition(" ")
    try:
        if command == "try":
            gate = ActionGate({directory!r}, "navigation", request, 2.0)
            taken = gate.__enter__()
            held = gate if taken else None
            print("taken" if taken else "refused", flush=True)
        elif command == "finish":
            held.__exit__(None, None, None)
            held = None
            print("finished", flush=True)
    except Exception as error:
        print("error", type(error).__name__, error, flush=True)
"""


class Worker:
    """A process of its own that takes and leaves the gate on command, answering one line per command."""

    def __init__(self, addon_dir, directory):
        code = WORKER.format(addon_dir=addon_dir, directory=str(directory))
        self.process = subprocess.Popen([PYTHON, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def answer(self):
        # A generous bound: an answer that waited for the holder would never come while it holds.
        return self.lines.get(timeout=60)

    def close(self):
        self.process.stdin.close()
        assert self.process.wait(timeout=60) == 0
        return self.process.stderr.read()


def test_twenty_processes_at_once(addon_dir, tmp_path):
    workers = [Worker(addon_dir, tmp_path) for _ in range(20)]
    try:
        assert [worker.answer() for worker in workers] == ["ready"] * 20
        for worker in workers:
            worker.send("try same")
        # Every refusal arrives while the holder still holds the gate: none of them waited for it.
        answers = [worker.answer() for worker in workers]
        assert sorted(answers) == ["refused"] * 19 + ["taken"], answers
        holder = workers[answers.index("taken")]
        others = [worker for worker in workers if worker is not holder]
        holder.send("finish")
        assert holder.answer() == "finished"
        finished_at = time.time()

        others[0].send("try same")  # a repeat inside the window of 2 s
        assert others[0].answer() == "refused"
        time.sleep(max(0.0, finished_at + 2.1 - time.time()))
        others[1].send("try same")  # after the window
        assert others[1].answer() == "taken"
        others[1].send("finish")
        assert others[1].answer() == "finished"
        others[2].send("try different")  # another request, at once
        assert others[2].answer() == "taken"
        others[2].send("finish")
        assert others[2].answer() == "finished"
    finally:
        errors = [worker.close() for worker in workers]
    assert errors == [""] * 20


STRESS = """
import json, os, sys
sys.path.insert(0, {addon_dir!r})
import native_import
native_import.install()
from resources.lib.actions import ActionGate
counts = {{"taken": 0, "refused": 0, "errors": [], "overlaps": 0}}
marker = os.path.join({directory!r}, "held")
for attempt in range(40):
    gate = ActionGate({directory!r}, "navigation", "%d-%d" % (os.getpid(), attempt))
    try:
        with gate as taken:
            if taken:
                counts["taken"] += 1
                try:
                    os.close(os.open(marker, os.O_CREAT | os.O_EXCL))  # only one holder may create it
                    os.remove(marker)
                except FileExistsError:
                    counts["overlaps"] += 1
            else:
                counts["refused"] += 1
    except Exception as error:
        counts["errors"].append("%s: %s" % (type(error).__name__, error))
print(json.dumps(counts))
"""


@pytest.mark.parametrize("damaged", [False, True])
def test_twenty_processes_hammering_the_gate(addon_dir, tmp_path, damaged):
    if damaged:
        (tmp_path / "navigation.sqlite3").write_bytes(b"garbage" * 1000)
    code = STRESS.format(addon_dir=addon_dir, directory=str(tmp_path))
    processes = [subprocess.Popen([PYTHON, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for _ in range(20)]
    reports = []
    for process in processes:
        out, err = process.communicate(timeout=120)
        assert process.returncode == 0, err
        reports.append(json.loads(out))
    assert [report["errors"] for report in reports] == [[]] * 20
    assert sum(report["overlaps"] for report in reports) == 0
    assert sum(report["taken"] for report in reports) >= 1
    assert all(report["taken"] + report["refused"] == 40 for report in reports)
