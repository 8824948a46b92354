"""A host that embeds Python, as Kodi does, finalizes the interpreter while threads of the add-on are in a
transfer or in a Python callback of a parser: the threads must not take the host down."""
import os
import shlex
import subprocess
import textwrap
import time

import pytest

from servers.fakeweb import Reply

HOST = r"""
#include <Python.h>
#include <unistd.h>

// Runs the script, finalizes the interpreter and keeps running for a while, as Kodi does after it ends
// Python: threads the script left behind wake up in that time.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Py_InitializeEx(0);
  if (PyRun_SimpleString(argv[1]) != 0) return 3;
  if (Py_FinalizeEx() < 0) return 4;
  sleep(2);
  return 0;
}
"""


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    folder = tmp_path_factory.mktemp("host")
    (folder / "host.cc").write_text(HOST)
    flags = subprocess.run(["/usr/bin/python3-config", "--embed", "--cflags", "--ldflags"], check=True,
                           capture_output=True, text=True).stdout
    program = folder / "host"
    subprocess.run(["c++", "-o", str(program), str(folder / "host.cc"), *shlex.split(flags)], check=True)
    return program


def slow(request):
    time.sleep(1)
    return Reply(body=b"late")


def test_finalizing_while_threads_wait_for_the_interpreter_lock_keeps_the_host_alive(host, web, addon_dir):
    web.route("site.example", "/slow", slow)
    script = textwrap.dedent(f"""
        import sys, threading, time
        sys.path.insert(0, {addon_dir!r})
        import native_import
        native_import.install()
        import resources.lib.sources.shared.http as http
        from resources.lib.sources.shared.content import ContentParser, _HtmlDocument

        inside = threading.Barrier(3)

        def fetch():
            session = http.Session()
            inside.wait()
            session.get("https://site.example/slow", timeout=10)

        class Sleeping(ContentParser):
            def _tokens(self, node, base):
                inside.wait()
                time.sleep(1)
                return iter([])

        def parse():
            list(Sleeping(lambda href, base: href)._rows(_HtmlDocument("<p>a</p>"), "https://site.example/"))

        for work in (fetch, parse):
            threading.Thread(target=work, daemon=True).start()
        inside.wait()
        time.sleep(0.3)
        print("finalizing", flush=True)
    """)
    result = subprocess.run([str(host), script], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, **web.env))
    assert (result.returncode, result.stdout) == (0, "finalizing\n"), result.stderr
