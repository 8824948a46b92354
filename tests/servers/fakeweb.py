"""Local fake web servers for the network tests, reached only through a local proxy.

The add-on's configured addresses (host names under the reserved .example domain) stay as they are: the
tests point HTTPS_PROXY and HTTP_PROXY at the proxy of a FakeWeb, which sends every CONNECT and every plain
http:// request to the fake servers, and trust its test CA through REQUESTS_CA_BUNDLE.

    with FakeWeb() as web:
        web.route("site.example", "/page", Reply(body=b"<html>..."))
        web.route("site.example", "/old", Reply.redirect("/page"))
        web.route("site.example", "/files/*", lambda request: Reply(body=request.path.encode()))
        run_code_with(web.env)
        assert web.log[0].path == "/page"

Host names: every name a client asks for (by SNI) is served with a certificate of the test CA made for it
on first use; UNTRUSTED_HOST presents a certificate of another CA; CLOSED_HOST leads to a port where
nothing listens. A route's reply may hang (accept the request and never answer) until the FakeWeb
stops. Standard library only; run by /usr/bin/python3.

Standalone: `python3 fakeweb.py` serves the route table of the engine tests (ENGINE_ROUTES), prints one
JSON line with "proxy", "ca_bundle", "closed_port" and "https_port", and runs until its stdin closes.
"""
import gzip
import http.server
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.parse

UNTRUSTED_HOST = "untrusted.example"
CLOSED_HOST = "closed.example"


class Reply:
    """What a route answers: status, headers in order (repeats allowed), body, or a hang."""

    def __init__(self, status=200, body=b"", headers=(), reason=None, hang=False, length=None, chunks=None, raw=None):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = list(headers)
        self.reason = reason
        self.hang = hang
        # A Content-Length other than the body's (a body cut short); None: the body's length.
        self.length = length
        # An iterable of byte strings sent as a chunked body as it is iterated (it may be endless; the
        # sending stops when the client goes away), in place of body.
        self.chunks = chunks
        # Bytes sent as the whole answer in place of an HTTP response (a server that does not speak HTTP).
        self.raw = raw

    @classmethod
    def redirect(cls, location, status=302, headers=()):
        return cls(status=status, headers=[("Location", location), *headers])

    @classmethod
    def sized(cls, size, status=200, headers=()):
        """A body of exactly `size` bytes."""
        return cls(status=status, body=b"x" * size, headers=headers)


class LoggedRequest:
    """One request a fake server received."""

    def __init__(self, scheme, host, method, path, headers, body):
        self.scheme = scheme
        self.host = host
        self.method = method
        self.path = path  # the request target: path and query
        self.headers = headers  # list of (name, value) in order
        self.body = body

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    @property
    def url(self):
        return f"{self.scheme}://{self.host}{self.path}"

    def as_dict(self):
        return {"scheme": self.scheme, "host": self.host, "method": self.method, "path": self.path,
                "headers": self.headers, "body": self.body.decode("latin-1")}


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def _make_ca(folder, name):
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "3", "-subj", f"/CN=Pelmora {name}",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=folder)


def _make_leaf(folder, ca, name, hosts):
    with open(os.path.join(folder, f"{name}.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        ext.write("subjectAltName=" + ",".join(f"DNS:{host}" for host in hosts) + "\n")
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={hosts[0]}", cwd=folder)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key", "-set_serial",
             str(int.from_bytes(os.urandom(8), "big")), "-days", "3", "-extfile", f"{name}.ext",
             "-out", f"{name}.pem", cwd=folder)


def _no_delay(connection):
    # Each write goes out at once, as a web server sends its answers: with Nagle's rule the last short
    # segment of an answer would wait for the client's delayed acknowledgement (some 40 ms).
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        connection, address = super().get_request()
        _no_delay(connection)
        return connection, address

    def handle_error(self, request, client_address):
        pass  # clients that give up (time-outs, refused certificates) are part of the tests


class _HttpsServer(_ThreadingServer):
    def __init__(self, address, handler, default_context):
        super().__init__(address, handler)
        self.default_context = default_context

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so that a stalled client blocks nobody else.
        try:
            tls = self.default_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class FakeWeb:
    """The fake servers, their proxy, the test CA and the request log. A context manager."""

    def __init__(self):
        self._routes = {}  # (host, path or prefix ending in "*") -> Reply or callable(LoggedRequest)
        self._lock = threading.Lock()
        self._log = []
        self._stopping = threading.Event()
        self._servers = []
        self.folder = None

    # Routes and log -------------------------------------------------------------------------------------

    def route(self, host, path, reply):
        """Serves `reply` (a Reply, or a callable taking the LoggedRequest and returning one) for requests
        to `host` whose path (without query) is `path`, or starts with it when it ends in "*"."""
        with self._lock:
            self._routes[(host.lower(), path)] = reply

    @property
    def log(self):
        with self._lock:
            return list(self._log)

    def clear_log(self):
        with self._lock:
            self._log.clear()

    @property
    def env(self):
        """The environment variables that send a client's traffic here."""
        return {"HTTPS_PROXY": self.proxy_url, "HTTP_PROXY": self.proxy_url, "REQUESTS_CA_BUNDLE": self.ca_bundle,
                "NO_PROXY": "", "no_proxy": ""}

    def _find_route(self, host, path):
        route_path = urllib.parse.urlsplit(path).path
        with self._lock:
            reply = self._routes.get((host, route_path))
            if reply is None:
                prefixes = [(key[1], value) for key, value in self._routes.items()
                            if key[0] == host and key[1].endswith("*") and route_path.startswith(key[1][:-1])]
                if prefixes:
                    reply = max(prefixes, key=lambda item: len(item[0]))[1]
        return reply

    def _answer(self, request):
        with self._lock:
            self._log.append(request)
        reply = self._find_route(request.host, request.path)
        if reply is None:
            return Reply(status=404, body=b"no route")
        return reply(request) if callable(reply) else reply

    # Life cycle -----------------------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="fakeweb-")
        _make_ca(self.folder, "ca")
        _make_ca(self.folder, "other-ca")
        self.ca_bundle = os.path.join(self.folder, "ca.pem")
        contexts = {}
        contexts_lock = threading.Lock()

        def context_for(host):
            with contexts_lock:
                if host not in contexts:
                    name = f"leaf-{len(contexts)}"
                    _make_leaf(self.folder, "other-ca" if host == UNTRUSTED_HOST else "ca", name, [host])
                    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                    context.load_cert_chain(os.path.join(self.folder, f"{name}.pem"),
                                            os.path.join(self.folder, f"{name}.key"))
                    contexts[host] = context
                return contexts[host]

        def choose_certificate(tls, server_name, context):
            tls.context = context_for((server_name or "localhost").lower())

        default = context_for("localhost")
        default.sni_callback = choose_certificate

        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        self.closed_port = closed.getsockname()[1]
        closed.close()  # nothing listens there any more

        self._https = _HttpsServer(("127.0.0.1", 0), self._handler_class("https"), default)
        self.https_port = self._https.server_address[1]
        self._proxy = _ThreadingServer(("127.0.0.1", 0), self._proxy_handler_class())
        self.proxy_url = f"http://127.0.0.1:{self._proxy.server_address[1]}"
        for server in (self._https, self._proxy):
            self._servers.append(server)
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    def stop(self):
        self._stopping.set()
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers.clear()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    # Handlers -------------------------------------------------------------------------------------------

    def _handler_class(self, scheme):
        web = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_one_request(self):
                try:
                    super().handle_one_request()
                except (OSError, ssl.SSLError):
                    self.close_connection = True

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                host = (self.headers.get("Host") or "").lower()
                target = self.path
                if target.startswith(("http://", "https://")):  # a proxy request carries the whole address
                    parts = urllib.parse.urlsplit(target)
                    host = parts.netloc.lower()
                    target = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
                host = host.rsplit(":", 1)[0] if host.count(":") == 1 else host
                request = LoggedRequest(scheme, host, self.command, target, list(self.headers.items()), body)
                reply = web._answer(request)
                if reply.hang:
                    web._stopping.wait()
                    self.close_connection = True
                    return
                if reply.raw is not None:
                    self.wfile.write(reply.raw)
                    self.close_connection = True
                    return
                if reply.chunks is not None:
                    self._send_chunks(reply)
                    return
                self.send_response(reply.status, reply.reason)
                names = {name.lower() for name, _ in reply.headers}
                for name, value in reply.headers:
                    self.send_header(name, value)
                if "content-length" not in names:
                    self.send_header("Content-Length", str(len(reply.body) if reply.length is None else reply.length))
                self.end_headers()
                if self.command != "HEAD":
                    try:
                        self.wfile.write(reply.body)
                    except OSError:
                        self.close_connection = True
                if reply.length is not None and reply.length != len(reply.body):
                    self.close_connection = True

            def _send_chunks(self, reply):
                self.send_response(reply.status, reply.reason)
                for name, value in reply.headers:
                    self.send_header(name, value)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                try:
                    for piece in reply.chunks:
                        if piece:
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                        if web._stopping.is_set():
                            break
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    self.close_connection = True

            do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _serve

        return Handler

    def _proxy_handler_class(self):
        web = self
        plain = self._handler_class("http")

        class ProxyHandler(plain):
            def do_CONNECT(self):
                host, _, port = self.path.rpartition(":")
                host = host.lower()
                with web._lock:
                    web._log.append(LoggedRequest("connect", host, "CONNECT", self.path, list(self.headers.items()), b""))
                target = ("127.0.0.1", web.closed_port if host == CLOSED_HOST else web.https_port)
                try:
                    upstream = socket.create_connection(target, timeout=5)
                    _no_delay(upstream)
                except OSError:
                    self.send_error(502, "Bad Gateway")
                    self.close_connection = True
                    return
                self.send_response(200, "Connection established")
                self.end_headers()
                self.close_connection = True
                self._relay(self.connection, upstream)

            def _relay(self, client, upstream):
                upstream.settimeout(None)
                sockets = [client, upstream]
                try:
                    while not web._stopping.is_set():
                        readable, _, _ = select.select(sockets, [], [], 0.2)
                        for source in readable:
                            data = source.recv(65536)
                            if not data:
                                return
                            (upstream if source is client else client).sendall(data)
                except OSError:
                    pass
                finally:
                    upstream.close()

        return ProxyHandler


def _hang(request):
    return Reply(hang=True)


def _echo_headers(request):
    return Reply(body=json.dumps(request.headers), headers=[("Content-Type", "application/json")])


def _sized(request):
    return Reply.sized(int(request.path.rsplit("/", 1)[1].split("?")[0]))


def _status(request):
    return Reply(status=int(request.path.rsplit("/", 1)[1]), body=b"status body")


def _log(web):
    return lambda request: Reply(body=json.dumps([entry.as_dict() for entry in web.log[:-1]]))


def _endless(request):
    return Reply(chunks=iter(lambda: b"e" * 16384, None))


def engine_routes(web):
    """The route table the engine's transfer tests rely on."""
    for host in ("site.example", UNTRUSTED_HOST):
        web.route(host, "/ok", Reply(body=b"hello", headers=[("X-Test", "one"), ("X-Test", "two"),
                                                             ("Content-Type", "text/plain")]))
    web.route("site.example", "/status/*", _status)
    web.route("site.example", "/size/*", _sized)
    web.route("site.example", "/hang", _hang)
    web.route("site.example", "/echo", _echo_headers)
    web.route("site.example", "/redirect", Reply.redirect("/ok", status=302))
    web.route("site.example", "/cookies/set", Reply(headers=[
        ("Set-Cookie", "session=abc; Path=/"), ("Set-Cookie", "lang=pt; Domain=site.example; Max-Age=3600"),
        ("Set-Cookie", "secret=1; Secure; Path=/cookies")]))
    web.route("site.example", "/short", Reply(body=b"abc", length=10))
    web.route("site.example", "/gzip", Reply(body=gzip.compress(b"z" * 100_000), headers=[("Content-Encoding", "gzip")]))
    web.route("site.example", "/endless", _endless)
    web.route("site.example", "/garbage", Reply(raw=b"not HTTP at all\r\n\r\n"))
    web.route("control.example", "/log", _log(web))


def main():
    with FakeWeb() as web:
        engine_routes(web)
        print(json.dumps({"proxy": web.proxy_url, "ca_bundle": web.ca_bundle, "closed_port": web.closed_port,
                          "https_port": web.https_port}), flush=True)
        try:
            sys.stdin.read()  # until the parent closes the pipe or ends
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
