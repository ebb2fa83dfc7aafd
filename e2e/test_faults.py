"""Faults around the service, black-box: outside tools that hang, die by a
signal or are missing; clients that go away while their request is still
being worked on. In every case the other clients go on being served, and
afterwards the service holds no child process and no more descriptors than
before.

Covered elsewhere, not repeated here:
  * a full disk while the stored file is written leaves the old file intact:
    test_tunnels.py UpDownTest.test_failed_write_leaves_old_stored_file
    (a size-limited tmpfs over the tunnels directory);
  * SIGTERM in the middle of the restore exits 0 at once:
    test_tunnels.py RestartTest.test_sigterm_during_restore_exits_at_once.
"""

import os
import resource
import socket
import threading

import unittest

import harness
from harness import SOCKET_PATH, TUNNELS_DIR
from test_load import Resources, resting

PING = b'{"op":"ping"}\n'
PONG = b'{"ok":true,"version":"20261005.0001"}\n'
CONFIG = "[Interface]\nPrivateKey = x\n\n[Peer]\nPublicKey = y\n"


def stored(name):
    return os.path.join(TUNNELS_DIR, name + ".conf")


class Gate:
    """A point where a fake tool stops: it touches `entered`, then waits (at
    most a minute) until the test opens the gate."""

    def __init__(self, sb, name):
        self.entered = os.path.join(sb.dir, name + ".entered")
        self._open = os.path.join(sb.dir, name + ".open")

    def shell(self):
        return ("touch %s\ni=0\nwhile [ ! -e %s ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                % (self.entered, self._open))

    def wait_entered(self):
        harness.wait_for(lambda: os.path.exists(self.entered), timeout=30,
                         what="the tool to reach its gate")

    def open(self):
        open(self._open, "w").close()


class FaultTestCase(harness.SandboxTestCase):
    def call_in_background(self, obj, user=None):
        """Starts sb.call(obj) on a thread; returns (thread, result list)."""
        result = []
        t = threading.Thread(target=lambda: result.append(self.sb.call(obj, user=user, timeout=90)))
        t.start()
        self.addCleanup(t.join, 90)
        return t, result

    def assert_serving(self):
        self.assertEqual(self.sb.request(PING), PONG)
        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True})

    def assert_settled(self, daemon, before):
        """No child left (zombies included), and no more descriptors or threads
        than before once the spare accepting threads have ended."""
        try:
            harness.wait_for(lambda: Resources(daemon.pid).within(before), timeout=40,
                             what="children reaped and descriptors closed")
        except TimeoutError:
            pass
        after = Resources(daemon.pid)
        self.assertEqual(after.children, [])
        self.assertTrue(after.within(before), "before: %r\nafter:  %r" % (before, after))
        self.assertTrue(daemon.alive())


class HangingToolTest(FaultTestCase):
    def test_hanging_tool_blocks_only_its_own_request(self):
        gate = Gate(self.sb, "wg-quick")
        # Hangs for the tunnel "slow" only; succeeds at once for any other.
        self.sb.fake_tool("wg-quick", 'case "$2" in */slow.conf) %s;; esac\nexit 0\n' % gate.shell())
        daemon = self.sb.start_daemon()
        before = resting(daemon)

        slow, reply = self.call_in_background({"op": "up", "name": "slow", "config": CONFIG})
        gate.wait_entered()
        self.assert_serving()
        self.assertEqual(self.sb.call({"op": "stats", "name": "slow"}),
                         {"ok": False, "error": "tunnel is not up"})
        self.assertEqual(self.sb.call({"op": "up", "name": "fast", "config": CONFIG}), {"ok": True})
        self.assertEqual(self.sb.call({"op": "down", "name": "fast"}), {"ok": True})
        self.assertTrue(slow.is_alive())

        gate.open()
        slow.join(60)
        self.assertEqual(reply, [{"ok": True}])
        self.assertTrue(os.path.exists(stored("slow")))
        self.assert_settled(daemon, before)


class KilledToolTest(FaultTestCase):
    def test_tool_ended_by_a_signal(self):
        daemon = self.sb.start_daemon()
        before = resting(daemon)
        up = {"op": "up", "name": "wgk", "config": CONFIG}
        down = {"op": "down", "name": "wgk"}
        cases = [
            # (tool, script, request, user, reply)
            ("wg-quick", "echo '[#] ip link add wgk type wireguard'\necho dying >&2\nkill -KILL $$\n",
             up, None, {"ok": False, "error": "wg-quick: dying"}),
            ("wg-quick", "kill -TERM $$\n", up, None, {"ok": False, "error": "wg-quick: "}),
            ("wg", "echo wgk\nkill -KILL $$\n", {"op": "list"}, None, {"ok": True}),
            ("wg", "kill -KILL $$\n", {"op": "stats", "name": "wgk"}, None,
             {"ok": False, "error": "tunnel is not up"}),
            ("pkcheck", "kill -KILL $$\n", down, self.sb.allowed,
             {"ok": False, "error": "not authorized: signal: killed"}),
            ("pkcheck", "kill -TERM $$\n", down, self.sb.allowed,
             {"ok": False, "error": "not authorized: signal: terminated"}),
        ]
        for tool, script, request, user, expected in cases:
            with self.subTest(tool=tool, script=script, op=request["op"]):
                self.sb.fake_tool(tool, script)
                self.assertEqual(self.sb.call(request, user=user), expected)
                self.assertFalse(os.path.exists(stored("wgk")))
                self.assertEqual(self.sb.request(PING), PONG)
        self.assert_settled(daemon, before)


class MissingToolsTest(FaultTestCase):
    TOOLS = ("wg", "wg-quick", "nft", "ip", "resolvectl", "pkcheck")

    def test_every_tool_missing(self):
        for tool in self.TOOLS:
            if harness.shutil.which(tool, path=harness.TOOL_PATH):
                self.sb.remove_tool(tool)
        os.makedirs(TUNNELS_DIR)
        with open(stored("old"), "w") as f:
            f.write(CONFIG)
        daemon = self.sb.start_daemon()
        cases = [
            ({"op": "ping"}, None, {"ok": True, "version": harness.VERSION}),
            ({"op": "list"}, None, {"ok": True}),
            ({"op": "stats", "name": "old"}, None, {"ok": False, "error": "tunnel is not up"}),
            ({"op": "up", "name": "wgm", "config": CONFIG}, None,
             {"ok": False, "error": "wg-quick: "}),
            ({"op": "down", "name": "old"}, None, {"ok": True}),
            ({"op": "down", "name": "wgm"}, self.sb.allowed,
             {"ok": False,
              "error": 'not authorized: exec: "pkcheck": executable file not found in $PATH'}),
        ]
        for request, user, expected in cases:
            with self.subTest(request=request, user=user):
                self.assertEqual(self.sb.call(request, user=user), expected)
        # The failed up leaves no stored file; the down forgot "old".
        self.assertEqual(os.listdir(TUNNELS_DIR), [])
        # The restore could not bring "old" back and said so; the service
        # started all the same.
        self.assertEqual(daemon.stderr_text(), "restore old: \n")
        self.assertEqual(harness.descendants(daemon.pid), [])


class ClientGoneTest(FaultTestCase):
    def test_client_gone_while_pkcheck_decides(self):
        gate = Gate(self.sb, "pkcheck")
        self.sb.fake_tool("pkcheck", gate.shell() + "exit 0\n")
        daemon = self.sb.start_daemon()
        before = resting(daemon)

        c = self.sb.connect(user=self.sb.allowed)
        c.send(b'{"op":"up","name":"wgp","config":"%s"}\n' % CONFIG.replace("\n", "\\n").encode())
        gate.wait_entered()
        c.close()  # the socket is closed and the client process has exited
        self.assert_serving()
        self.assertEqual(self.sb.call({"op": "down", "name": "other"}), {"ok": True})
        self.assertTrue(harness.descendants(daemon.pid))  # pkcheck, still waiting

        self.sb.fake_tool("wg-quick", "exit 0\n")
        gate.open()
        # Allowed after all: the request is carried out for the client that left.
        harness.wait_for(lambda: os.path.exists(stored("wgp")), timeout=30, what="the stored file")
        self.assert_settled(daemon, before)
        self.assert_serving()

    def test_client_gone_before_the_reply(self):
        daemon = self.sb.start_daemon()
        before = resting(daemon)
        cases = [
            # (slow tool, its exit, request, what remains once it is done)
            ("wg-quick", "exit 0", {"op": "up", "name": "wgr", "config": CONFIG},
             lambda: os.path.exists(stored("wgr"))),
            ("wg-quick", "exit 0", {"op": "down", "name": "wgr"},
             lambda: not os.path.exists(stored("wgr"))),
            ("wg", "exit 1", {"op": "stats", "name": "wgr"}, lambda: True),
            ("wg", "exit 0", {"op": "list"}, lambda: True),
        ]
        for i, (tool, tail, request, done) in enumerate(cases):
            with self.subTest(request=request):
                gate = Gate(self.sb, "%s%d" % (tool, i))
                self.sb.fake_tool(tool, gate.shell() + tail + "\n")
                c = self.sb.connect()
                c.send(harness.json.dumps(request).encode() + b"\n")
                gate.wait_entered()
                c.close()
                self.assertEqual(self.sb.request(PING), PONG)
                gate.open()
                harness.wait_for(lambda: harness.descendants(daemon.pid) == [], timeout=30,
                                 what="the tool to end")
                harness.wait_for(done, timeout=10, what="the request to be carried out")
                self.assertEqual(self.sb.request(PING), PONG)
        self.assert_settled(daemon, before)

    def test_burst_of_clients_that_send_and_leave(self):
        daemon = self.sb.start_daemon()
        before = resting(daemon)
        lines = [PING, b'{"op":"list"}\n', b'{"op":"stats","name":"wgb"}\n', b'{"op":"pi']
        for i in range(500):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(SOCKET_PATH)
            s.sendall(lines[i % len(lines)])
            s.close()
        self.assertEqual(self.sb.request(PING), PONG)
        self.assert_settled(daemon, before)


class DescriptorExhaustionTest(FaultTestCase):
    """The service out of descriptors (its limit lowered while it runs):
    connections already taken still get a reply, new ones wait, and all is
    well once descriptors are free again."""

    SPARE = 12  # descriptors above the resting count
    WAITING = 8  # connections left in the backlog

    def test_out_of_descriptors(self):
        daemon = self.sb.start_daemon()
        before = resting(daemon)
        limit = before.fds + self.SPARE
        resource.prlimit(daemon.pid, resource.RLIMIT_NOFILE, (limit, limit))
        conns = [self.sb.connect() for _ in range(self.SPARE + self.WAITING)]
        self.addCleanup(lambda: [c.close() for c in conns])

        def full():
            harness.wait_for(lambda: Resources(daemon.pid).fds >= limit, timeout=10,
                             what="every descriptor of the daemon in use")
        full()
        config = CONFIG.replace("\n", "\\n")
        cases = [
            # Requests on taken connections; their tools cannot be started.
            (b'{"op":"list"}\n', {"ok": True}),
            (b'{"op":"stats","name":"wge"}\n', {"ok": False, "error": "tunnel is not up"}),
            (b'{"op":"up","name":"wge","config":"%s"}\n' % config.encode(), None),
            (PING, {"ok": True, "version": harness.VERSION}),
        ]
        for i, (line, expected) in enumerate(cases):
            with self.subTest(line=line):
                conns[i].send(line)
                conns[i].shutdown()
                reply = harness.json.loads(conns[i].read_all(30))
                if expected is None:  # the stored file cannot be written
                    self.assertFalse(reply["ok"])
                    self.assertRegex(reply["error"], r"^open \S+: too many open files$")
                else:
                    self.assertEqual(reply, expected)
                full()  # a waiting connection took the freed descriptor
        self.assertFalse(os.path.exists(stored("wge")))

        # A new client waits until descriptors are free, then is served.
        late = self.sb.connect()
        late.send(PING)
        late.shutdown()
        for c in conns:
            c.close()
        self.assertEqual(late.read_all(30), PONG)
        late.close()
        self.assert_serving()
        self.assert_settled(daemon, before)


if __name__ == "__main__":
    unittest.main()
