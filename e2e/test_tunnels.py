"""Tunnels up and down through the service with the real wg-quick (userspace
WireGuard), real nft and a peer host on the other end; list and stats on real
interfaces; DNS confinement checked with real queries; restart and restore."""

import os
import signal
import stat
import time

import unittest

import harness
from harness import TUNNELS_DIR

RESOLVCONF = "cat >/dev/null\nexit 0\n"  # wg-quick hands it the DNS lines


def stored(name):
    return os.path.join(TUNNELS_DIR, name + ".conf")


def read(path):
    with open(path) as f:
        return f.read()


class TunnelTestCase(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.peer = self.sb.add_peer_host("peer1")
        self.server = self.peer.start_wireguard("wgs0")
        self.daemon = self.sb.start_daemon()

    def interfaces(self):
        return self.sb.run(["wg", "show", "interfaces"]).stdout.split()

    def nft_tables(self):
        return self.sb.run(["nft", "list", "tables"]).stdout

    def up(self, name, text, user=None):
        return self.sb.call({"op": "up", "name": name, "config": text}, user=user)


class UpDownTest(TunnelTestCase):
    def test_up_carries_traffic_and_down_forgets_everything(self):
        conf = self.server.client_config(keepalive=1)
        # Sent with CRLF line ends, an application filter and blank lines
        # around; stored as the sanitizer leaves it.
        sent = "\r\n" + conf.text.replace("\n", "\r\n") + "ExcludedApplications = x\r\n\r\n"
        self.assertEqual(self.up("wgc0", sent), {"ok": True})
        self.assertEqual(read(stored("wgc0")), conf.text)
        self.assertEqual(stat.S_IMODE(os.stat(stored("wgc0")).st_mode), 0o600)
        self.assertEqual(self.sb.ping(self.server.address, count=3), 3)

        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True, "running": ["wgc0"]})
        harness.wait_for(lambda: self.sb.call({"op": "stats", "name": "wgc0"}).get("handshake"),
                         what="a handshake")
        stats = self.sb.call({"op": "stats", "name": "wgc0"})
        self.assertGreater(stats["rx"], 0)
        self.assertGreater(stats["tx"], 0)
        self.assertLess(abs(stats["handshake"] - time.time() * 1000), 60_000)

        self.assertEqual(self.sb.call({"op": "down", "name": "wgc0"}), {"ok": True})
        self.assertNotIn("wgc0", self.interfaces())
        self.assertFalse(os.path.exists(stored("wgc0")))
        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True})
        self.assertEqual(self.sb.ping(self.server.address, timeout=0.5), 0)

    def test_interface_without_stored_file_is_not_listed_but_has_stats(self):
        self.sb.wg_quick("up", self.server.client_config(keepalive=1).text, "wgc1")
        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True})
        self.assertEqual(self.sb.ping(self.server.address), 1)
        stats = self.sb.call({"op": "stats", "name": "wgc1"})
        self.assertTrue(stats["ok"] and stats["rx"] > 0, stats)
        # Nor may the service take it down.
        self.assertEqual(self.sb.call({"op": "down", "name": "wgc1"}),
                         {"ok": False, "error": "tunnel not managed by MARROWFIN Rodevez"})
        self.assertIn("wgc1", self.interfaces())

    def test_up_over_running_tunnel_replaces_its_configuration(self):
        first = self.server.client_config()
        second = self.server.client_config()
        self.assertEqual(self.up("wgc0", first.text), {"ok": True})
        self.assertEqual(self.up("wgc0", second.text), {"ok": True})
        self.assertEqual(read(stored("wgc0")), second.text)
        self.assertEqual(self.sb.run(["wg", "show", "wgc0", "public-key"]).stdout.strip(),
                         second.public_key)
        self.assertEqual(self.sb.ping(self.server.address), 1)

    def test_failing_bring_up_names_its_cause_and_leaves_nothing(self):
        bad = "[Interface]\nPrivateKey = not-a-key\n[Peer]\nPublicKey = x\n"
        reply = self.up("wgc0", bad)
        self.assertFalse(reply["ok"])
        self.assertTrue(reply["error"].startswith("wg-quick: "), reply)
        self.assertNotIn("[#]", reply["error"])
        self.assertFalse(os.path.exists(stored("wgc0")))
        self.assertNotIn("wgc0", self.interfaces())

    def test_refused_config_leaves_running_tunnel_alone(self):
        conf = self.server.client_config()
        self.assertEqual(self.up("wgc0", conf.text), {"ok": True})
        reply = self.up("wgc0", conf.text + "PostUp = touch /tmp/owned\n")
        self.assertEqual(reply["error"], "config: commands (PreUp/PostUp/PreDown/PostDown) are not allowed")
        self.assertEqual(read(stored("wgc0")), conf.text)
        self.assertEqual(self.sb.ping(self.server.address), 1)

    def test_hooks_hidden_from_the_patterns_never_run(self):
        # Texts that bash-based wg-quick would read as hooks.
        marker = os.path.join(self.sb.dir, "owned")
        conf = self.server.client_config().text
        for hook in ("\vPostUp = touch %s\n", "PostUp\v= touch %s\n", "Post\0Up = touch %s\n",
                     "pOsTuP\v = touch %s\n", "PreUp\n"):
            with self.subTest(hook=hook):
                text = conf.replace("[Peer]", (hook % marker if "%s" in hook else hook) + "[Peer]")
                reply = self.up("wgc0", text)
                self.assertEqual(reply.get("error"),
                                 "config: commands (PreUp/PostUp/PreDown/PostDown) are not allowed")
        self.assertFalse(os.path.exists(marker))

    def test_down_of_tunnel_whose_interface_is_gone(self):
        self.assertEqual(self.up("wgc0", self.server.client_config().text), {"ok": True})
        self.sb.run(["ip", "link", "del", "wgc0"])
        harness.wait_for(lambda: "wgc0" not in self.interfaces(), what="interface gone")
        self.assertEqual(self.sb.call({"op": "down", "name": "wgc0"}), {"ok": True})
        self.assertFalse(os.path.exists(stored("wgc0")))

    def test_failed_write_leaves_old_stored_file(self):
        self.daemon.stop()
        self.sb.mount_tmpfs(TUNNELS_DIR, size="8k", mode=0o700)
        self.daemon = self.sb.start_daemon()
        conf = self.server.client_config()
        self.assertEqual(self.up("wgc0", conf.text), {"ok": True})
        big = conf.text + "# padding\n" * 6000
        reply = self.up("wgc0", big)
        self.assertFalse(reply["ok"])
        self.assertIn("no space left on device", reply["error"])
        self.assertEqual(read(stored("wgc0")), conf.text)
        self.assertEqual(os.listdir(TUNNELS_DIR), ["wgc0.conf"])
        self.assertEqual(self.sb.ping(self.server.address), 1)


class DnsLockTest(TunnelTestCase):
    def test_dns_is_confined_to_the_tunnel(self):
        self.sb.fake_tool("resolvconf", RESOLVCONF)
        uplink = self.sb.add_peer_host("uplink")
        uplink.start_dnsmasq({"name.test": "10.9.0.1"}, listen=uplink.addr)
        self.peer.start_dnsmasq({"name.test": "10.9.0.2"}, listen=self.server.address)
        for tcp in (False, True):
            self.assertEqual(harness.dns_query(uplink.addr, "name.test", tcp=tcp), ["10.9.0.1"])

        conf = self.server.client_config(dns=self.server.address)
        self.assertEqual(self.up("wg-c.0", conf.text), {"ok": True})
        self.assertIn("table inet marrowfin_dns_wg_c_0", self.nft_tables())
        for tcp in (False, True):
            with self.subTest(tcp=tcp):
                with self.assertRaises(OSError):
                    harness.dns_query(uplink.addr, "name.test", tcp=tcp, timeout=1)
                self.assertEqual(harness.dns_query(self.server.address, "name.test", tcp=tcp),
                                 ["10.9.0.2"])
        # The service's own marked queries still pass.
        self.assertEqual(harness.dns_query(uplink.addr, "name.test", mark=0x4D46C0DE), ["10.9.0.1"])

        self.assertEqual(self.sb.call({"op": "down", "name": "wg-c.0"}), {"ok": True})
        self.assertNotIn("marrowfin_dns_", self.nft_tables())
        for tcp in (False, True):
            self.assertEqual(harness.dns_query(uplink.addr, "name.test", tcp=tcp), ["10.9.0.1"])

    def test_without_resolvconf_dns_is_dropped_with_a_warning(self):
        if harness.shutil.which("resolvconf", path=harness.TOOL_PATH):
            self.sb.remove_tool("resolvconf")
        conf = self.server.client_config(dns=self.server.address)
        reply = self.up("wgc0", conf.text)
        self.assertEqual(reply, {"ok": True,
                                 "warning": "DNS ignored: resolvconf is not installed (apt install openresolv)"})
        self.assertNotIn("DNS", read(stored("wgc0")))
        self.assertNotIn("marrowfin_dns_", self.nft_tables())

    def test_without_nft_the_lock_warns(self):
        self.sb.fake_tool("resolvconf", RESOLVCONF)
        self.sb.remove_tool("nft")
        conf = self.server.client_config(dns=self.server.address)
        self.assertEqual(self.up("wgc0", conf.text),
                         {"ok": True, "warning": "DNS not restricted to the tunnel: "
                                                 "nftables is not installed (apt install nftables)"})


class RestartTest(TunnelTestCase):
    def test_restart_keeps_tunnels_and_rebuilds_dns_tables(self):
        self.sb.fake_tool("resolvconf", RESOLVCONF)
        conf = self.server.client_config(dns=self.server.address)
        self.assertEqual(self.up("wgc0", conf.text), {"ok": True})
        self.assertEqual(self.daemon.stop(signal.SIGTERM), 0)
        self.assertIn("wgc0", self.interfaces())
        self.assertEqual(self.sb.ping(self.server.address), 1)
        self.sb.run(["nft", "delete", "table", "inet", "marrowfin_dns_wgc0"])

        self.sb.spy_tool("wg-quick")
        self.daemon = self.sb.start_daemon()
        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True, "running": ["wgc0"]})
        self.assertEqual(self.sb.tool_calls("wg-quick"), [])
        self.assertIn("marrowfin_dns_wgc0", self.nft_tables())
        self.assertEqual(self.daemon.stderr_text(), "")

    def test_restore_brings_back_vanished_tunnels_and_reports_failures(self):
        self.assertEqual(self.up("wgc0", self.server.client_config().text), {"ok": True})
        self.daemon.stop()
        self.sb.run(["ip", "link", "del", "wgc0"])
        harness.wait_for(lambda: "wgc0" not in self.interfaces(), what="interface gone")
        with open(stored("bad"), "w") as f:
            f.write("[Interface]\nPrivateKey = not-a-key\n[Peer]\nPublicKey = x\n")
        with open(os.path.join(TUNNELS_DIR, "bad.conf.bak"), "w") as f:
            f.write("ignored")

        self.daemon = self.sb.start_daemon()
        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True, "running": ["wgc0"]})
        self.assertEqual(self.sb.ping(self.server.address), 1)
        lines = self.daemon.stderr_text().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^restore bad: \S")
        self.assertNotIn("[#]", lines[0])
        self.assertTrue(os.path.exists(stored("bad")))

    def test_sigterm_during_restore_exits_at_once(self):
        for name in ("a", "b", "c"):
            with open(stored(name), "w") as f:
                f.write("[Interface]\n[Peer]\n")
        self.daemon.stop()
        self.sb.fake_tool("wg-quick", "sleep 30\n")
        self.daemon = self.sb.start_daemon()  # listening already, restore still running
        started = time.monotonic()
        self.assertEqual(self.daemon.stop(signal.SIGTERM), 0)
        self.assertLess(time.monotonic() - started, 5)
        self.assertFalse(os.path.exists(harness.SOCKET_PATH))


if __name__ == "__main__":
    unittest.main()
