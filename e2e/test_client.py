"""qorvinctl, the command-line client, against the real service: real tunnels
to a peer host, a real polkit, and stand-in services for the answers the
real one never gives."""

import os
import pty
import re
import select
import signal
import socket
import termios
import threading
import time

import harness
from harness import RUN_DIR, SOCKET_PATH, VERSION


def client_binary():
    build = os.environ.get("QORVIN_BUILD")
    if build:
        return os.path.join(build, "qorvinctl")
    return os.path.join(os.path.dirname(harness.Sandbox.binary()), "qorvinctl")


class ClientMixin:
    def ctl(self, *args, user=None, input=None):
        """Runs qorvinctl to its end; (exit status, stdout, stderr)."""
        p = self.sb.run([client_binary()] + list(args), check=False, user=user, input=input)
        return p.returncode, p.stdout, p.stderr

    def conf_file(self, text, name="client.conf", mode=0o644):
        path = os.path.join(self.sb.dir, name)
        self.sb.write_file(path, text, mode)
        return path


class WithoutServiceTest(ClientMixin, harness.SandboxTestCase):
    def test_service_not_running(self):
        # No socket at all, then a socket file that nothing listens on (a
        # service that was killed).
        code, out, err = self.ctl("ping", user=self.sb.denied)
        self.assertEqual((code, out), (3, ""))
        self.assertRegex(err, r"^qorvinctl: the service is not running \(%s: No such file or directory\)"
                         % re.escape(SOCKET_PATH))
        os.makedirs(RUN_DIR)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(SOCKET_PATH)
        s.close()
        code, out, err = self.ctl("list")
        self.assertEqual(code, 3)
        self.assertIn("not running", err)
        self.assertIn("Connection refused", err)

    def test_usage_errors(self):
        for args, message in [((), "no command given"),
                              (("start",), "unknown command start"),
                              (("--verbose", "ping"), "unknown option --verbose"),
                              (("stats",), "stats: missing tunnel name"),
                              (("down", "a", "b"), "down: too many arguments"),
                              (("up", "wg0", "/nonexistent.conf"),
                               "cannot read /nonexistent.conf: No such file or directory")]:
            with self.subTest(args=args):
                code, out, err = self.ctl(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(err.startswith("qorvinctl: %s\n" % message), err)

    def test_help(self):
        code, out, err = self.ctl("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("usage: qorvinctl"), out)


class StandInService:
    """Listens at the control socket, records each request line and answers
    every connection with the same bytes."""

    def __init__(self, reply):
        os.makedirs(RUN_DIR, exist_ok=True)
        self.reply = reply
        self.requests = []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        self.sock.bind(SOCKET_PATH)
        os.chmod(SOCKET_PATH, 0o666)
        self.sock.listen(8)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while not data.endswith(b"\n"):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                self.requests.append(data)
                conn.sendall(self.reply)

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join(5)
        os.unlink(SOCKET_PATH)


class RepliesTest(ClientMixin, harness.SandboxTestCase):
    """What the client makes of replies, whatever the service."""

    def serve(self, reply):
        svc = StandInService(reply)
        self.addCleanup(svc.close)
        return svc

    def test_replies_table(self):
        cases = [
            # reply, args, exit status, stdout, stderr
            (b"", ("ping",), 3, "", "qorvinctl: the service closed the connection without a reply\n"),
            (b"garbage\n", ("ping",), 3, "", "qorvinctl: unreadable reply from the service: garbage\n"),
            (b'{"ok":false}\n', ("list",), 1, "", "qorvinctl: the service reported a failure\n"),
            (b'{"ok":false,"error":"tunnel is not up"}\n', ("stats", "x"), 1, "",
             "qorvinctl: tunnel is not up\n"),
            # Members this client does not know are skipped.
            (b'{"ok":true,"version":"9.9","later":{"a":[1,"]"]}}\n', ("ping",), 0,
             "service version 9.9\n", ""),
            (b'{"ok":true,"warning":"DNS ignored: why"}\n', ("up", "n", "-"), 0, "n is up\n",
             "qorvinctl: warning: DNS ignored: why\n"),
            (b'{"ok":true,"rx":1073741824,"tx":5}\n', ("stats", "n"), 0,
             "tunnel:         n\nreceived:       1.00 GiB (1073741824 bytes)\n"
             "sent:           5 B\nlast handshake: never\n", ""),
            # --raw: the line as it came, the exit status as usual.
            (b'{"ok":false,"error":"e"}\n', ("--raw", "list"), 1, '{"ok":false,"error":"e"}\n', ""),
            (b'{"ok":false,"error":"not authorized: no"}\n', ("--raw", "down", "n"), 4,
             '{"ok":false,"error":"not authorized: no"}\n', ""),
        ]
        for reply, args, code, out, err in cases:
            with self.subTest(reply=reply, args=args):
                svc = StandInService(reply)
                try:
                    got = self.ctl(*args, user=self.sb.denied, input="[Interface]\n")
                finally:
                    svc.close()
                self.assertEqual(got, (code, out, err))

    def test_request_lines_on_the_wire(self):
        svc = self.serve(b'{"ok":true}\n')
        text = '[Interface]\nPrivateKey = "x\\y"\t\x01\xe9\n'
        path = self.conf_file(text)
        self.ctl("up", "wg0", path)
        self.ctl("up", "wg0", input=text)        # no FILE: standard input
        self.ctl("down", "--", "-x")
        self.ctl("stats", "wg0")
        self.ctl("list")
        config = '"config":"[Interface]\\nPrivateKey = \\"x\\\\y\\"\\t\\u0001\xe9\\n"'
        self.assertEqual(svc.requests, [
            ('{"op":"up","name":"wg0",%s}\n' % config).encode(),
            ('{"op":"up","name":"wg0",%s}\n' % config).encode(),
            b'{"op":"down","name":"-x"}\n',
            b'{"op":"stats","name":"wg0"}\n',
            b'{"op":"list"}\n',
        ])


class AgainstServiceTest(ClientMixin, harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.sb.start_daemon()

    def test_ping_and_empty_list(self):
        self.assertEqual(self.ctl("ping", user=self.sb.denied),
                         (0, "service version %s\n" % VERSION, ""))
        self.assertEqual(self.ctl("--raw", "ping"), (0, '{"ok":true,"version":"%s"}\n' % VERSION, ""))
        self.assertEqual(self.ctl("list", user=self.sb.denied), (0, "", ""))

    def test_service_errors(self):
        for args, code, err in [
                (("stats", "bad name"), 1, "invalid tunnel name"),
                (("stats", "wg9"), 1, "tunnel is not up"),
                (("up", "wg9", "-"), 1, "config: commands (PreUp/PostUp/PreDown/PostDown) are not allowed"),
                (("up", "wg0123456789abcdef", "-"), 1, "invalid tunnel name")]:
            with self.subTest(args=args):
                self.assertEqual(self.ctl(*args, input="[Interface]\nPostUp = true\n[Peer]\n"),
                                 (code, "", "qorvinctl: %s\n" % err))

    def test_socket_folder_closed_to_users(self):
        os.chmod(RUN_DIR, 0o700)
        code, out, err = self.ctl("ping", user=self.sb.denied)
        self.assertEqual((code, out), (4, ""))
        self.assertRegex(err, r"^qorvinctl: permission denied: cannot connect to %s: Permission denied\n$"
                         % re.escape(SOCKET_PATH))

    def test_real_tunnel_up_stats_down(self):
        peer = self.sb.add_peer_host("peer")
        server = peer.start_wireguard()
        # A DNS line without resolvconf is dropped, with a warning.
        for tool in ("resolvconf",):
            if any(os.path.lexists(os.path.join(d, tool)) for d in ("/usr/sbin", "/usr/bin")):
                self.sb.remove_tool(tool)
        conf = server.client_config(dns=server.address, keepalive=1)
        path = self.conf_file(conf.text, mode=0o600)

        code, out, err = self.ctl("up", "wgc0", path)
        self.assertEqual((code, out), (0, "wgc0 is up\n"), err)
        self.assertEqual(err, "qorvinctl: warning: DNS ignored: resolvconf is not installed "
                              "(apt install openresolv)\n")
        self.assertEqual(self.ctl("list", user=self.sb.denied), (0, "wgc0\n", ""))
        self.assertEqual(self.sb.ping(server.address, count=3), 3)

        code, out, err = self.ctl("stats", "wgc0", user=self.sb.denied)
        self.assertEqual((code, err), (0, ""))
        m = re.fullmatch(r"tunnel:         wgc0\n"
                         r"received:       (\d[\d.]* (?:B|KiB|MiB))(?: \((\d+) bytes\))?\n"
                         r"sent:           (\d[\d.]* (?:B|KiB|MiB))(?: \((\d+) bytes\))?\n"
                         r"last handshake: (just now|\d+ seconds? ago)\n", out)
        self.assertTrue(m, out)
        # The figures are the service's own, in human units.
        rx = int(m.group(2) or m.group(1).split()[0])
        self.assertGreater(rx, 3 * 84)   # three echo replies at least
        raw = self.ctl("--raw", "stats", "wgc0")[1]
        self.assertRegex(raw, r'^\{"ok":true,"rx":\d+,"tx":\d+,"handshake":\d+\}\n$')

        # Up again from standard input: replaces the running tunnel.
        code, out, err = self.ctl("up", "wgc0", "-", input=conf.text.replace("DNS = %s\n" % server.address, ""))
        self.assertEqual((code, out, err), (0, "wgc0 is up\n", ""))
        self.assertEqual(self.sb.ping(server.address), 1)

        self.assertEqual(self.ctl("down", "wgc0"), (0, "wgc0 is down\n", ""))
        self.assertEqual(self.ctl("list"), (0, "", ""))
        self.assertEqual(self.sb.ping(server.address, timeout=1), 0)
        self.assertEqual(self.ctl("stats", "wgc0"), (1, "", "qorvinctl: tunnel is not up\n"))


class PolkitTest(ClientMixin, harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.sb.start_polkit(allowed_user="qtallowed")
        self.sb.start_daemon()

    def test_refused_and_allowed_users(self):
        peer = self.sb.add_peer_host("peer")
        server = peer.start_wireguard()
        path = self.conf_file(server.client_config().text)

        code, out, err = self.ctl("up", "wgc0", path, user=self.sb.denied)
        self.assertEqual((code, out), (4, ""))
        lines = err.splitlines()
        self.assertRegex(lines[0], r"^qorvinctl: not authorized: \S")
        self.assertIn("marrowfin.connect.control", lines[1])
        self.assertEqual(self.ctl("list"), (0, "", ""))

        self.assertEqual(self.ctl("up", "wgc0", path, user=self.sb.allowed), (0, "wgc0 is up\n", ""))
        self.assertEqual(self.sb.ping(server.address), 1)
        code, _, err = self.ctl("down", "wgc0", user=self.sb.denied)
        self.assertEqual(code, 4, err)
        self.assertEqual(self.ctl("list", user=self.sb.denied), (0, "wgc0\n", ""))
        self.assertEqual(self.ctl("down", "wgc0", user=self.sb.allowed), (0, "wgc0 is down\n", ""))


class TerminalPasswordTest(ClientMixin, harness.SandboxTestCase):
    """A policy that asks for the caller's own password, answered on the
    terminal qorvinctl runs on, through the text agent it starts."""

    PASSWORD = "correct horse"

    def setUp(self):
        super().setUp()
        self.sb.start_polkit(allowed_user=[])
        self.sb.write_file("/etc/polkit-1/rules.d/10-qorvin-e2e.rules", """\
polkit.addRule(function(action, subject) {
    if (action.id == "marrowfin.connect.control") {
        return subject.user == "qtallowed" ? polkit.Result.AUTH_SELF : polkit.Result.NO;
    }
});
""")
        self.sb.run(["chpasswd"], input="qtallowed:%s\n" % self.PASSWORD)
        self.sb.start_daemon()
        # polkitd picks up the new rules file by itself, a moment later.
        probe = self.sb.spawn(["sleep", "60"], user=self.sb.allowed)
        harness.wait_for(lambda: "requires authentication" in self.sb.pkcheck(probe.pid)[1],
                         what="polkitd to load the rules")
        probe.kill()

    def on_terminal(self, args, answer=None, timeout=30):
        """Runs qorvinctl as the allowed user with a fresh pseudo-terminal as
        its controlling terminal, typing `answer` at the password prompt.
        Returns (exit status, everything the terminal showed)."""
        user = self.sb.allowed
        argv = [self.sb.real_tool("setpriv"), "--reuid", str(user.uid), "--regid", str(user.gid),
                "--clear-groups", "--", client_binary()] + list(args)
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execve(argv[0], argv, {"PATH": harness.TOOL_PATH, "LC_ALL": "C"})
            finally:
                os._exit(127)
        shown, answered = b"", 0
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([fd], [], [], min(left, 0.05))[0]:
                    if left <= 0:
                        os.kill(pid, signal.SIGKILL)
                        raise AssertionError("qorvinctl still running on its terminal:\n%s" % shown)
                else:
                    try:
                        data = os.read(fd, 4096)
                    except OSError:      # EIO: the last process on the terminal is gone
                        break
                    if not data:
                        break
                    shown += data
                # Type only once the agent has turned echo off, as a person
                # would after reading the prompt; input typed earlier may be
                # flushed when it does.
                if (answer is not None and shown.count(b"Password: ") > answered
                        and not termios.tcgetattr(fd)[3] & termios.ECHO):
                    os.write(fd, answer.encode() + b"\n")
                    answered += 1
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace").replace("\r\n", "\n")

    def test_password_on_the_terminal(self):
        code, shown = self.on_terminal(["down", "wgx"], answer=self.PASSWORD)
        self.assertIn("Password: ", shown)
        self.assertEqual(code, 0, shown)
        self.assertTrue(shown.endswith("wgx is down\n"), shown)

        code, shown = self.on_terminal(["down", "wgx"], answer="wrong")
        self.assertEqual(code, 4, shown)
        self.assertIn("qorvinctl: not authorized: ", shown)

    def test_no_ask_password_and_no_terminal(self):
        code, shown = self.on_terminal(["--no-ask-password", "down", "wgx"])
        self.assertEqual(code, 4, shown)
        self.assertNotIn("Password", shown)
        self.assertIn("no agent is available", shown)
        # Without a terminal (a script, a service) nothing is asked either.
        code, out, err = self.ctl("down", "wgx", user=self.sb.allowed)
        self.assertEqual((code, out), (4, ""))
        self.assertIn("no agent is available", err)

    def test_up_without_file_on_a_terminal(self):
        # Standard input is the terminal: rather than wait for a typed
        # configuration, say what is missing.
        code, shown = self.on_terminal(["up", "wg0"])
        self.assertEqual(code, 2, shown)
        self.assertTrue(shown.startswith("qorvinctl: up: give a configuration FILE"), shown)
