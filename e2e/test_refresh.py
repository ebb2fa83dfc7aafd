"""Endpoint re-resolution for real: a tunnel whose peer is named by host name
goes stale, the name's record moves to the peer's real address, and the
service moves the endpoint by itself, asking the uplink's resolver through the
DNS lock. By the fixed timings (180 s of staleness, 15 s ticks) this takes a
little over three minutes."""

import time

import unittest

import harness

RESOLVCONF = "cat >/dev/null\nexit 0\n"


class RefreshTest(harness.SandboxTestCase):
    def test_stale_host_name_peer_is_moved_through_the_uplink(self):
        uplink = self.sb.add_peer_host("uplink", uplink=True)
        peer = self.sb.add_peer_host("peer1")
        server = peer.start_wireguard("wgs0")
        dns = uplink.start_dnsmasq({"vpn.example.test": "10.200.99.9"}, listen=uplink.addr)
        self.sb.write_file("/etc/resolv.conf", "nameserver %s\n" % uplink.addr)
        self.sb.fake_tool("resolvconf", RESOLVCONF)
        if harness.shutil.which("resolvectl", path=harness.TOOL_PATH):
            self.sb.remove_tool("resolvectl")
        self.sb.start_daemon()

        conf = server.client_config(dns=server.address, keepalive=1,
                                    endpoint="vpn.example.test:%d" % server.port)
        started = time.monotonic()
        self.assertEqual(self.sb.call({"op": "up", "name": "wgc0", "config": conf.text}), {"ok": True})
        # The lock holds: ordinary lookups at the uplink's resolver fail.
        with self.assertRaises(OSError):
            harness.dns_query(uplink.addr, "vpn.example.test", timeout=1)

        def endpoint():
            rows = self.sb.wg_dump("wgc0")
            return rows[0].endpoint if rows else None

        self.assertEqual(endpoint(), "10.200.99.9:%d" % server.port)
        dns.set_records({"vpn.example.test": peer.addr})

        harness.wait_for(lambda: endpoint() == "%s:%d" % (peer.addr, server.port),
                         timeout=260, interval=1, what="the endpoint to move")
        self.assertGreater(time.monotonic() - started, 180)
        harness.wait_for(lambda: self.sb.call({"op": "stats", "name": "wgc0"}).get("handshake"),
                         timeout=30, what="a handshake at the new address")
        self.assertEqual(self.sb.ping(server.address), 1)


if __name__ == "__main__":
    unittest.main()
