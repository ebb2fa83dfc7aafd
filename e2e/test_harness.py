"""The harness's own pieces, against real tools: isolation and overlays, fake
tools, client credentials, a private polkit, WireGuard between namespaces,
DNS, and a teardown that leaves nothing behind."""

import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import unittest

import harness
from harness import Sandbox, SandboxTestCase, TOOL_PATH


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class IsolationTest(SandboxTestCase):
    def test_state_and_run_dirs_start_absent(self):
        for path in (harness.RUN_DIR, harness.STATE_DIR, "/run/wireguard", "/run/dbus"):
            self.assertFalse(os.path.lexists(path), path)
        self.assertEqual(os.listdir("/run"), [])

    def test_writes_stay_inside_the_sandbox(self):
        os.makedirs(harness.TUNNELS_DIR)
        self.sb.write_file("/etc/resolv.conf", "nameserver 10.200.1.2\n")
        with open("/etc/passwd") as f:
            self.assertIn("qtallowed:x:%d:" % self.sb.allowed.uid, f.read())
        self.assertFalse(os.path.exists(harness.host_view(harness.STATE_DIR)))
        self.assertFalse(os.path.exists(harness.host_view(harness.RUN_DIR)))
        with open(harness.host_view("/etc/passwd")) as f:
            self.assertNotIn("qtallowed", f.read())
        with open(harness.host_view("/etc/resolv.conf")) as f:
            self.assertNotIn("10.200.1.2", f.read())
        for outside in ("/opt/qorvin-e2e", "/usr/lib/qorvin-e2e", "/tmp/qorvin-e2e-file"):
            with self.assertRaises(ValueError, msg=outside):
                self.sb.write_file(outside, "x")

    def test_size_limited_tmpfs(self):
        self.sb.mount_tmpfs(harness.TUNNELS_DIR, size="8k", mode=0o700)
        self.assertEqual(os.stat(harness.TUNNELS_DIR).st_mode & 0o777, 0o700)
        with self.assertRaises(OSError):
            with open(os.path.join(harness.TUNNELS_DIR, "big"), "wb") as f:
                f.write(b"x" * 65536)

    def test_fresh_network_namespace(self):
        links = self.sb.run(["ip", "-o", "link", "show"]).stdout.splitlines()
        self.assertEqual(len(links), 1, links)
        self.assertIn("lo:", links[0])
        self.assertIn("UP", links[0])


class ToolsTest(SandboxTestCase):
    def test_fake_tool_shadows_the_real_one_only_inside(self):
        real = sha256(self.sb.real_tool("wg"))
        path = self.sb.fake_tool("wg", 'echo "fake wg $*"\nexit 3\n')
        self.assertEqual(shutil.which("wg", path=TOOL_PATH), path)
        p = self.sb.run(["wg", "show", "interfaces"], check=False)
        self.assertEqual((p.returncode, p.stdout), (3, "fake wg show interfaces\n"))
        self.assertEqual(sha256(harness.host_view("/usr/bin/wg")), real)
        # A peer host sees the real tools.
        peer = self.sb.add_peer_host("peer1")
        self.assertEqual(peer.run(["wg", "show", "interfaces"]).stdout, "")

    def test_fake_tool_without_a_real_one_goes_first_on_the_path(self):
        path = self.sb.fake_tool("resolvectl", "echo fake resolvectl\n")
        self.assertEqual(path, "/usr/sbin/resolvectl")
        self.assertEqual(shutil.which("resolvectl", path=TOOL_PATH), path)
        self.assertFalse(os.path.exists(harness.host_view("/usr/sbin/resolvectl")))

    def test_removed_tool_is_absent_only_inside(self):
        self.sb.remove_tool("pkcheck")
        self.assertIsNone(shutil.which("pkcheck", path=TOOL_PATH))
        self.assertTrue(os.path.exists(harness.host_view("/usr/bin/pkcheck")))
        self.assertTrue(os.path.exists(self.sb.real_tool("pkcheck")))
        with self.assertRaises(FileNotFoundError):
            self.sb.remove_tool("pkcheck")

    def test_spy_records_arguments_and_runs_the_real_tool(self):
        self.sb.spy_tool("ip")
        self.sb.spy_tool("nft", body='echo spied; exit 7\n')
        out = self.sb.run(["ip", "-o", "link", "show", "lo"]).stdout
        self.assertIn("lo:", out)
        p = self.sb.run(["nft", "-f", "-", "a b\nc", ""], check=False)
        self.assertEqual((p.returncode, p.stdout), (7, "spied\n"))
        self.sb.run(["nft"], check=False)
        self.assertEqual(self.sb.tool_calls("ip"), [["-o", "link", "show", "lo"]])
        self.assertEqual(self.sb.tool_calls("nft"), [["-f", "-", "a b\nc", ""], []])


class ClientTest(SandboxTestCase):
    """The clients' peer credentials are those of a process really running as
    the user, as the daemon will read them."""

    def setUp(self):
        super().setUp()
        os.makedirs(harness.RUN_DIR)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(self.server.close)
        self.server.bind(harness.SOCKET_PATH)
        os.chmod(harness.SOCKET_PATH, 0o666)
        self.server.listen(16)

    def accept(self):
        conn, _ = self.server.accept()
        pid, uid, gid = struct.unpack("iII", conn.getsockopt(
            socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("iII")))
        return conn, pid, uid, gid

    def test_credentials(self):
        cases = [
            ("root", None, {}, 0),
            ("allowed user", "qtallowed", {}, self.sb.allowed.uid),
            ("denied user by uid", self.sb.denied.uid, {}, self.sb.denied.uid),
            ("odd command name", "qtallowed", {"comm": "a) b c) d"}, self.sb.allowed.uid),
        ]
        for label, user, kw, uid in cases:
            with self.subTest(label):
                with self.sb.connect(user, **kw) as c:
                    conn, pid, got_uid, gid = self.accept()
                    conn.close()
                    self.assertEqual((pid, got_uid, gid), (c.pid, uid, uid))
                    self.assertEqual(os.stat("/proc/%d" % pid).st_uid, uid)
                    if "comm" in kw:
                        with open("/proc/%d/stat" % pid) as f:
                            self.assertTrue(f.read().startswith("%d (a) b c) d) " % pid))
                    self.assertGreater(harness.process_start_time(pid), 0)

    def test_vanished_caller(self):
        c = self.sb.connect("qtdenied", vanish=True)
        conn, pid, uid, _ = self.accept()
        self.assertEqual(uid, self.sb.denied.uid)
        self.assertFalse(os.path.exists("/proc/%d" % pid))
        c.send(b"still here\n")
        self.assertEqual(conn.recv(100), b"still here\n")
        conn.sendall(b"reply\n")
        conn.close()
        self.assertEqual(c.read_all(5), b"reply\n")
        c.close()

    def test_request_half_closes_and_reads_to_the_end(self):
        for user in (None, "qtallowed"):
            with self.subTest(user=user):
                c = self.sb.connect(user)
                c.send(b'{"op":"ping"}')       # no newline: the server sees the end
                c.shutdown()
                conn, *_ = self.accept()
                data = b""
                while chunk := conn.recv(100):
                    data += chunk
                self.assertEqual(data, b'{"op":"ping"}')
                conn.sendall(b'{"ok":true}\n')
                conn.close()
                self.assertEqual(c.read_all(5), b'{"ok":true}\n')
                c.close()


    def test_a_user_client_holds_no_other_connection_open(self):
        first = self.sb.connect()
        conn1, *_ = self.accept()
        with self.sb.connect("qtallowed"):
            conn2, *_ = self.accept()
            first.close()
            conn1.settimeout(5)
            self.assertEqual(conn1.recv(10), b"")        # the end is seen at once
            conn1.close()
            conn2.close()


class BinaryTest(SandboxTestCase):
    def test_run_binary_as_root_and_as_user(self):
        for user in (None, "qtdenied"):
            with self.subTest(user=user):
                p = self.sb.run_binary(["version"], user=user)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, harness.VERSION + "\n", ""))
        self.assertFalse(os.path.lexists(harness.RUN_DIR))

    def test_start_daemon_returns_once_it_listens(self):
        d = self.sb.start_daemon()
        self.assertTrue(harness.socket_listening(harness.SOCKET_PATH))
        self.assertEqual(self.sb.call({"op": "ping"}, user="qtdenied"),
                         {"ok": True, "version": harness.VERSION})
        self.assertEqual(d.stop(signal.SIGTERM), 0)
        self.assertFalse(d.alive())

    def test_start_daemon_reports_a_failed_start(self):
        self.sb.write_file(harness.RUN_DIR, "not a directory")
        with self.assertRaises(harness.DaemonExited) as cm:
            self.sb.start_daemon()
        self.assertIn("error: ", str(cm.exception))

    def test_user_process_really_runs_as_the_user(self):
        fake = self.sb.write_file(os.path.join(self.sb.dir, "id.sh"),
                                  "#!/bin/sh\nid -u; id -g; id -G\n", 0o755)
        p = subprocess.run(self.sb._user_prefix("qtallowed") + [fake], capture_output=True,
                           text=True)
        u = self.sb.allowed
        self.assertEqual(p.stdout.split(), [str(u.uid), str(u.gid), str(u.gid)])


class PolkitTest(SandboxTestCase):
    def test_pkcheck_answers_per_user(self):
        self.sb.start_polkit("qtallowed")
        self.assertLess(self.sb.timings["polkit_start"], 5.0)
        # Subjects are real connecting processes, as the daemon will see them.
        for user, want_rc in (("qtallowed", 0), ("qtdenied", 1)):
            with self.subTest(user=user), self.sb.connect(user, path=self._server()) as c:
                rc, out = self.sb.pkcheck(c.pid)
                self.assertEqual(rc, want_rc, out)
                if want_rc:
                    self.assertEqual(out.strip().splitlines()[0], "Not authorized.")
        rc, out = self.sb.pkcheck(os.getpid())
        self.assertEqual(rc, 0, out)

    def _server(self):
        path = os.path.join(self.sb.dir, "s.sock")
        if not os.path.exists(path):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(s.close)
            s.bind(path)
            os.chmod(path, 0o666)
            s.listen(8)
        return path


class WireGuardTest(SandboxTestCase):
    def test_handshake_and_traffic_through_the_tunnel(self):
        peer = self.sb.add_peer_host("peer1")
        self.assertEqual(self.sb.ping(peer.addr), 1)
        self.assertEqual(peer.ping(peer.our_addr), 1)
        server = peer.start_wireguard("wgs0")
        conf = server.client_config()
        self.sb.wg_quick("up", conf.text, "wgc0")
        self.assertEqual(self.sb.ping(server.address, count=3), 3)
        ours = self.sb.wg_dump("wgc0")
        theirs = server.dump()
        self.assertEqual([r.public_key for r in ours], [server.public_key])
        self.assertEqual([r.public_key for r in theirs], [conf.public_key])
        for row in ours + theirs:
            self.assertGreater(row.latest_handshake, 0)
            self.assertGreater(row.rx, 0)
            self.assertGreater(row.tx, 0)
        # Each host has its own /run/wireguard.
        self.assertEqual(self.sb.run(["wg", "show", "interfaces"]).stdout.split(), ["wgc0"])
        self.assertEqual(peer.run(["wg", "show", "interfaces"]).stdout.split(), ["wgs0"])
        self.sb.wg_quick("down", conf.text, "wgc0")
        self.assertEqual(self.sb.ping(server.address, timeout=0.3), 0)


class DnsTest(SandboxTestCase):
    def test_dnsmasq_answers_over_udp_and_tcp_and_reloads(self):
        peer = self.sb.add_peer_host("dns", uplink=True)
        dns = peer.start_dnsmasq({"vpn.example.test": "10.9.0.1"}, listen=peer.addr)
        for tcp in (False, True):
            self.assertEqual(harness.dns_query(peer.addr, "vpn.example.test", tcp=tcp), ["10.9.0.1"])
        self.assertEqual(harness.dns_query(peer.addr, "other.example.test"), [])
        dns.set_records({"vpn.example.test": ["10.9.0.2", "10.9.0.3"]})
        harness.wait_for(lambda: sorted(harness.dns_query(peer.addr, "vpn.example.test"))
                         == ["10.9.0.2", "10.9.0.3"], timeout=5, what="reload")
        with self.assertRaises(ConnectionRefusedError):
            harness.dns_query(peer.our_addr, "vpn.example.test", timeout=1)
        self.assertIn("default via %s" % peer.addr, self.sb.run(["ip", "route"]).stdout)


class TeardownTest(unittest.TestCase):
    def test_nothing_is_left_behind(self):
        mounts_before = open("/proc/self/mountinfo").read()
        net_before = os.stat("/proc/self/ns/net").st_ino
        with Sandbox() as sb:
            peer = sb.add_peer_host("peer1")
            server = peer.start_wireguard()
            sb.wg_quick("up", server.client_config().text, "wgc0")
            peer.start_dnsmasq({"a.test": "10.9.0.1"}, listen=peer.addr)
            sb.start_polkit()
            sb.spawn(["sleep", "600"])
            self.assertNotEqual(os.stat("/proc/self/ns/net").st_ino, net_before)
            started = harness.descendants()
            names = {(harness._proc_stat(p) or ("?",))[0] for p in started}
            self.assertTrue({"wireguard-go", "dnsmasq", "dbus-daemon", "polkitd", "sleep"} <= names,
                            names)
            sb_dir = sb.dir
            self.assertLess(sb.timings["setup"], 2.0)
        self.assertEqual(harness.descendants(), [])
        for pid in started:
            self.assertFalse(os.path.exists("/proc/%d" % pid), pid)
        self.assertEqual(open("/proc/self/mountinfo").read(), mounts_before)
        self.assertEqual(os.stat("/proc/self/ns/net").st_ino, net_before)
        self.assertFalse(os.path.exists(sb_dir))

    def test_failed_setup_cleans_up(self):
        mounts_before = open("/proc/self/mountinfo").read()
        sb = Sandbox()
        sb.OVERLAYS = Sandbox.OVERLAYS + ("/nonexistent-qorvin-e2e",)
        with self.assertRaises(OSError):
            sb.setup()
        self.assertEqual(open("/proc/self/mountinfo").read(), mounts_before)


if __name__ == "__main__":
    unittest.main()
