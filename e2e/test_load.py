"""The service under load, black-box: thousands of mixed requests from many
concurrent clients while real tunnels go up and down, and a thousand idle
connections. Afterwards the service must be back to its resting size: no more
threads, descriptors or child processes than before.

The load comes from bench/load_client.cc (threads in C++; Python clients are
too slow to keep 200 connections busy): the one built in $QORVIN_BUILD or
next to $QORVIN_BIN when it is current, otherwise compiled here with g++."""

import json
import os
import resource
import select
import socket
import subprocess
import threading
import time

import unittest

import harness
from harness import SOCKET_PATH

PING = b'{"op":"ping"}\n'
PONG = b'{"ok":true,"version":"20261005.0001"}\n'

# Spare accepting threads end after 5 s without a connection; a pass of the
# refresh loop (every 15 s) may hold a `wg` child for a moment.
SETTLE_TIMEOUT = 40


def bench_program(name, out_dir):
    """Path of a bench program built from bench/NAME.cc: the build tree's copy
    when it is newer than its source, else a fresh g++ build in out_dir."""
    source = os.path.join(harness.REPO, "bench", name + ".cc")
    dirs = [os.environ.get("QORVIN_BUILD")]
    if os.environ.get("QORVIN_BIN"):
        dirs.append(os.path.dirname(os.environ["QORVIN_BIN"]))
    for d in filter(None, dirs):
        path = os.path.join(d, name)
        if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(source):
            return path
    path = os.path.join(out_dir, name)
    subprocess.run(["g++", "-std=c++20", "-O2", "-pthread", "-o", path, source], check=True,
                   timeout=300)
    return path


class Resources:
    """What the daemon holds: threads, descriptors, descendant processes
    (zombies included) and resident memory."""

    def __init__(self, pid):
        self.threads = len(os.listdir("/proc/%d/task" % pid))
        self.fds = len(os.listdir("/proc/%d/fd" % pid))
        self.children = harness.descendants(pid)
        with open("/proc/%d/status" % pid) as f:
            self.rss_kib = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))

    def within(self, before):
        return (self.threads <= before.threads and self.fds <= before.fds
                and len(self.children) <= len(before.children))

    def __repr__(self):
        return "threads %d, fds %d, children %s, rss %d KiB" % (
            self.threads, self.fds, self.children, self.rss_kib)


def resting(daemon):
    """The daemon's resources once it serves (the restore is over) and no
    child of it is running (a refresh pass may run one for a moment)."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(SOCKET_PATH)
        s.sendall(PING)
        s.shutdown(socket.SHUT_WR)
        s.settimeout(60)
        if s.recv(4096) != PONG:
            raise AssertionError("ping not answered")
    return harness.wait_for(lambda: (r := Resources(daemon.pid)) and not r.children and r,
                            timeout=SETTLE_TIMEOUT, what="no child of the daemon")


class LoadTestCase(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < hard:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.assertGreaterEqual(resource.getrlimit(resource.RLIMIT_NOFILE)[0], 4096)

    def assert_back_to(self, daemon, before):
        """Waits for the spare threads to end, then compares with `before`."""
        try:
            harness.wait_for(lambda: Resources(daemon.pid).within(before),
                             timeout=SETTLE_TIMEOUT, interval=0.2, what="resting size")
        except TimeoutError:
            pass
        after = Resources(daemon.pid)
        self.assertTrue(after.within(before), "before: %r\nafter:  %r" % (before, after))
        self.assertTrue(daemon.alive())
        return after


class MixedLoadTest(LoadTestCase):
    """10,000 requests, 200 clients at once: ping, list and stats mixed, while
    three tunnels are brought up and down through the service over and over."""

    REQUESTS = 10_000
    CLIENTS = 200
    NAMES = ("wgl0", "wgl1", "wgl2")

    def test_every_request_gets_one_reply_while_tunnels_change(self):
        client = bench_program("load_client", self.sb.dir)
        peer = self.sb.add_peer_host("peer1")
        server = peer.start_wireguard()
        # Distinct routes, so the tunnels can be up at the same time.
        configs = {name: server.client_config(
                       allowed_ips=None if i == 0 else "10.220.%d.0/24" % i, keepalive=1).text
                   for i, name in enumerate(self.NAMES)}
        daemon = self.sb.start_daemon()
        before = resting(daemon)

        stop = threading.Event()
        cycles = {name: 0 for name in self.NAMES}
        wrong = []

        def churn(name):
            # Bounded: at most 100 cycles, and stopped when the load is done.
            for _ in range(100):
                if stop.is_set():
                    return
                for req in ({"op": "up", "name": name, "config": configs[name]},
                            {"op": "down", "name": name}):
                    try:
                        reply = self.sb.call(req, timeout=180)
                    except Exception as e:  # noqa: BLE001 - reported by the test
                        reply = repr(e)
                    if reply != {"ok": True}:
                        wrong.append((req["op"], name, reply))
                        return
                cycles[name] += 1

        churners = [threading.Thread(target=churn, args=(n,)) for n in self.NAMES]
        for t in churners:
            t.start()
        lines = []
        for name in self.NAMES:
            lines += ['{"op":"ping"}', '{"op":"list"}', '{"op":"stats","name":"%s"}' % name]
        replies_path = os.path.join(self.sb.dir, "replies")
        try:
            load = subprocess.run([client, "-o", replies_path, SOCKET_PATH, str(self.CLIENTS),
                                   str(self.REQUESTS)] + lines,
                                  capture_output=True, text=True, timeout=900)
        finally:
            stop.set()
            for t in churners:
                t.join(300)
        print("\n  load: %s; up/down cycles meanwhile: %s" % (load.stdout.strip(), cycles),
              flush=True)
        self.assertEqual(load.returncode, 0, load.stdout + load.stderr)
        self.assertEqual(wrong, [])
        self.assertTrue(all(cycles.values()), cycles)

        with open(replies_path, "rb") as f:
            got = f.read().split(b"\n")
        self.assertEqual(got.pop(), b"")
        self.assertEqual(len(got), self.REQUESTS)
        for entry in got:
            index, reply = entry.split(b"\t", 1)
            self.check_reply(json.loads(lines[int(index)]), reply + b"\n")

        self.assertEqual(self.sb.call({"op": "list"}), {"ok": True})
        self.assert_back_to(daemon, before)

    def check_reply(self, req, raw):
        msg = "%r -> %r" % (req, raw)
        if req["op"] == "ping":
            self.assertEqual(raw, PONG, msg)
            return
        reply = json.loads(raw)
        if req["op"] == "list":
            running = reply.pop("running", [])
            self.assertEqual(reply, {"ok": True}, msg)
            self.assertEqual(len(set(running)), len(running), msg)
            self.assertTrue(set(running) <= set(self.NAMES), msg)
        elif reply["ok"]:
            self.assertLessEqual(set(reply), {"ok", "rx", "tx", "handshake"}, msg)
            self.assertTrue(all(isinstance(v, int) and v >= 0
                                for k, v in reply.items() if k != "ok"), msg)
        else:
            self.assertEqual(reply, {"ok": False, "error": "tunnel is not up"}, msg)


class IdleConnectionsTest(LoadTestCase):
    """A thousand clients that connect and then say nothing (or half a line)."""

    IDLE = 1000
    DEADLINE = 30

    def test_thousand_idle_connections_are_held_then_dropped_at_the_deadline(self):
        daemon = self.sb.start_daemon()
        for _ in range(8):
            self.assertEqual(self.sb.request(PING), PONG)
        before = resting(daemon)

        socks, opened = [], []
        for i in range(self.IDLE):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
            s.connect(SOCKET_PATH)
            if i % 2:
                s.sendall(b'{"op":"ping"')  # a line that never ends
            socks.append(s)
            opened.append(time.monotonic())
        self.addCleanup(lambda: [s.close() for s in socks])
        # A serving thread per connection, one waiting in accept, the signal
        # and refresh threads.
        harness.wait_for(lambda: Resources(daemon.pid).threads >= self.IDLE + 3,
                         timeout=60, what="a thread for every idle connection")
        held = Resources(daemon.pid)
        per_conn = (held.rss_kib - before.rss_kib) / self.IDLE
        print("\n  resident memory per idle connection: %.1f KiB (%d KiB before, %d KiB with %d idle)"
              % (per_conn, before.rss_kib, held.rss_kib, self.IDLE), flush=True)

        self.assertEqual(self.sb.request(PING), PONG)

        # Every one of them is dropped without a reply, and none before its time.
        closed = {}
        data = {}
        pending = {s.fileno(): i for i, s in enumerate(socks)}
        poller = select.poll()
        for fd in pending:
            poller.register(fd, select.POLLIN)
        limit = opened[-1] + self.DEADLINE + 60
        while pending and time.monotonic() < limit:
            for fd, _ in poller.poll(1000):
                i = pending.pop(fd)
                closed[i] = time.monotonic()
                data[i] = socks[i].recv(4096)
                poller.unregister(fd)
        self.assertEqual(len(pending), 0, "%d connections never dropped" % len(pending))
        self.assertEqual({d for d in data.values()}, {b""})
        earliest = min(closed[i] - opened[i] for i in closed)
        self.assertGreaterEqual(earliest, self.DEADLINE - 0.5)
        for s in socks:
            s.close()

        self.assertEqual(self.sb.request(PING), PONG)
        self.assert_back_to(daemon, before)


if __name__ == "__main__":
    unittest.main()
