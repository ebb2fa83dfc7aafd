"""The service spine, black-box: command line, start-up, shutdown and the
control protocol's exact bytes, against the real binary."""

import os
import signal
import socket
import stat
import threading
import time

import unittest

import harness
from harness import SOCKET_PATH, RUN_DIR, STATE_DIR, TUNNELS_DIR, VERSION

PING = b'{"op":"ping"}\n'
PONG = b'{"ok":true,"version":"20261005.0001"}\n'
USAGE = "usage: qorvin-linux daemon | version\n"


class CommandLineTest(harness.SandboxTestCase):
    def test_usage_errors(self):
        for args in ([], ["daemon", "daemon"], ["Daemon"], ["version "], ["help"]):
            with self.subTest(args=args):
                r = self.sb.run_binary(args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", USAGE))

    def test_version_by_ordinary_user_creates_nothing(self):
        r = self.sb.run_binary(["version"], user=self.sb.denied)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, VERSION + "\n", ""))
        self.assertFalse(os.path.exists(RUN_DIR))
        self.assertFalse(os.path.exists(STATE_DIR))

    def test_daemon_needs_root(self):
        r = self.sb.run_binary(["daemon"], user=self.sb.denied)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "qorvin-linux daemon must run as root (systemd unit)\n")
        self.assertFalse(os.path.exists(RUN_DIR))

    def test_unusable_run_dir_is_fatal(self):
        self.sb.mount_tmpfs("/run", readonly=True)
        d = self.sb.start_daemon(wait=False)
        self.assertEqual(d.wait(10), 1)
        self.assertRegex(d.stderr_text(), r"^error: mkdir /run/marrowfin-connect: read-only file system\n$")


class StartupTest(harness.SandboxTestCase):
    def test_modes_of_directories_and_socket(self):
        os.makedirs(TUNNELS_DIR, mode=0o755)
        os.chmod(TUNNELS_DIR, 0o755)
        os.makedirs(RUN_DIR, mode=0o700)
        os.chmod(RUN_DIR, 0o700)
        self.sb.start_daemon()
        self.assertEqual(stat.S_IMODE(os.stat(TUNNELS_DIR).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(RUN_DIR).st_mode), 0o700)
        st = os.stat(SOCKET_PATH)
        self.assertTrue(stat.S_ISSOCK(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o666)

    def test_fresh_directories_get_their_modes(self):
        self.sb.start_daemon()
        self.assertEqual(stat.S_IMODE(os.stat(RUN_DIR).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(STATE_DIR).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(TUNNELS_DIR).st_mode), 0o700)

    def test_stale_socket_of_killed_run_is_replaced(self):
        d = self.sb.start_daemon()
        d.stop(signal.SIGKILL)
        self.assertTrue(os.path.exists(SOCKET_PATH))
        self.sb.start_daemon()
        self.assertEqual(self.sb.request(PING), PONG)

    def test_shutdown_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                d = self.sb.start_daemon()
                # A connection in the middle of its request does not hold up the exit.
                c = self.sb.connect()
                c.send(b'{"op":')
                self.assertEqual(d.stop(sig), 0)
                self.assertFalse(os.path.exists(SOCKET_PATH))
                self.assertEqual(d.stderr_text(), "")
                c.close()

    def test_standard_output_and_error_stay_quiet(self):
        d = self.sb.start_daemon()
        self.sb.request(PING)
        self.sb.request(b"nonsense\n")
        d.stop()
        self.assertEqual((d.stdout_text(), d.stderr_text()), ("", ""))


class ProtocolTest(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.daemon = self.sb.start_daemon()

    def test_replies_byte_for_byte(self):
        cases = [
            (PING, PONG),
            (b'{"op":"ping","extra":[1,{"a":null}]}\n', PONG),
            (b'{"OP":"ping"}\n', PONG),
            (b' \t{"op":"ping"}  \r\n', PONG),
            (b'{"op":"PING"}\n', b'{"ok":false,"error":"unknown op"}\n'),
            (b"null\n", b'{"ok":false,"error":"unknown op"}\n'),
            (b'{"op":"list"}\n', b'{"ok":true}\n'),
            (b"\n", b'{"ok":false,"error":"bad request"}\n'),
            (b"   \n", b'{"ok":false,"error":"bad request"}\n'),
            (b'{"op":"ping"}{"op":"ping"}\n', b'{"ok":false,"error":"bad request"}\n'),
            (b'{"op":1}\n', b'{"ok":false,"error":"bad request"}\n'),
            (b'["ping"]\n', b'{"ok":false,"error":"bad request"}\n'),
            (b'{"op":"stats","name":"wg0\\n"}\n', b'{"ok":false,"error":"invalid tunnel name"}\n'),
            (b'{"op":"stats","name":"wg0"}\n', b'{"ok":false,"error":"tunnel is not up"}\n'),
            # Invalid UTF-8 comes back as U+FFFD, one per byte.
            (b'{"op":"stats","name":"\xff\xfe"}\n', b'{"ok":false,"error":"invalid tunnel name"}\n'),
        ]
        for request, reply in cases:
            with self.subTest(request=request):
                self.assertEqual(self.sb.request(request), reply)

    def test_request_without_newline_is_served_at_end_of_stream(self):
        self.assertEqual(self.sb.request(b'{"op":"ping"}', half_close=True), PONG)

    def test_only_the_first_line_is_read(self):
        self.assertEqual(self.sb.request(b'{"op":"ping"}\n{"op":"down","name":"wg0"}\n'), PONG)

    def test_connect_and_close_gets_nothing_and_service_goes_on(self):
        for _ in range(3):
            s = socket.socket(socket.AF_UNIX)
            s.connect(SOCKET_PATH)
            s.close()
        self.assertEqual(self.sb.request(b"", half_close=True), b"")
        self.assertEqual(self.sb.request(PING), PONG)

    def test_too_large_request(self):
        big = b'{"op":"ping","config":"' + b"x" * (1 << 20) + b'"}\n'
        self.assertEqual(self.sb.request(big), b'{"ok":false,"error":"request too large"}\n')
        # A configuration of the largest accepted size, every byte escaped,
        # still fits.
        fits = b'{"op":"ping","config":"' + b"\\u0041" * 65536 + b'"}\n'
        self.assertEqual(self.sb.request(fits), PONG)

    def test_client_that_disconnects_before_the_reply(self):
        c = self.sb.connect()
        c.send(PING)
        c.close()
        self.assertEqual(self.sb.request(PING), PONG)

    def test_idle_connection_does_not_block_others(self):
        idle = self.sb.connect()
        idle.send(b'{"op":')
        self.assertEqual(self.sb.request(PING), PONG)
        idle.close()

    def test_thousand_concurrent_pings_all_answered(self):
        n = 1000
        results = [None] * n
        socks = []
        for i in range(n):
            s = socket.socket(socket.AF_UNIX)
            s.connect(SOCKET_PATH)
            socks.append(s)

        def run(lo, hi):
            for i in range(lo, hi):
                socks[i].sendall(PING)
            for i in range(lo, hi):
                buf = b""
                while True:
                    chunk = socks[i].recv(4096)
                    if not chunk:
                        break
                    buf += chunk
                results[i] = buf
                socks[i].close()

        threads = [threading.Thread(target=run, args=(k * 100, (k + 1) * 100)) for k in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results.count(PONG), n)
        self.assertTrue(self.daemon.alive())


if __name__ == "__main__":
    unittest.main()
