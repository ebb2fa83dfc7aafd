"""Black-box test harness for qorvin-linux: the real binary, real tools, private namespaces.

Every test module is started by run.py, which puts the whole test process into
private mount and network namespaces (and refuses to go on otherwise). Each
test then builds a Sandbox inside them; nothing a sandbox does is visible on
the host, and everything it starts is killed when it closes.

Writing a test
--------------
    import harness

    class PingTest(harness.SandboxTestCase):        # self.sb is a fresh Sandbox
        def test_ping(self):
            self.sb.start_daemon()
            self.assertEqual(self.sb.request(b'{"op":"ping"}\\n'),
                             b'{"ok":true,"version":"20261005.0001"}\\n')

or `with harness.Sandbox() as sb: ...` anywhere.

What a Sandbox gives (all of it undone by sb.close()):
  * sb.dir        a private tmpfs scratch directory (mode 0755, so test users
                  can reach files in it).
  * a fresh network namespace with `lo` up and nothing else.
  * /run          a fresh, empty tmpfs: neither /run/marrowfin-connect nor
                  /run/wireguard nor /run/dbus exist until something makes them.
  * /var/lib, /etc, /usr/bin, /usr/sbin, /usr/share/polkit-1
                  overlays over the real folders, writable, with the changes
                  kept in sb.dir: create, change or delete anything there.
                  /var/lib/marrowfin-connect is always absent at the start.
                  (/bin and /sbin are symlinks into /usr on this system.)
  * two test users, sb.allowed ("qtallowed") and sb.denied ("qtdenied"),
                  User(name, uid, gid) records, present in the overlaid /etc.
  * sb.write_file(path, text, mode=0o644) writes a file, but only below one of
                  the sandbox's own mounts (never onto the host).
  * sb.mount_tmpfs(path, size=None, mode=0o755, readonly=False) mounts a
                  (size-limited, or read-only) tmpfs, e.g. over
                  /var/lib/marrowfin-connect/tunnels.

Tools (the daemon searches TOOL_PATH = /usr/sbin:/usr/bin:/sbin:/bin):
  * sb.fake_tool(name, script) installs an executable (a "#!/bin/sh" line is
    added when the script has none) in place of the real tool, or in /usr/sbin
    when there is none; returns its path.
  * sb.spy_tool(name, body=None) installs a wrapper that records each call's
    arguments and then runs `body` (shell text), or by default the real tool;
    sb.tool_calls(name) -> list of argument lists, in call order.
  * sb.remove_tool(name) makes a tool absent from /usr/bin and /usr/sbin.
  * sb.real_tool(name) -> path of the untouched real tool, whatever the test
    did to the overlays.

The daemon and the binary:
  * sb.start_daemon(args=("daemon",), wait=True, env=None, umask=0o022)
    -> Daemon. Waits until the control socket listens (read from
    /proc/net/unix, so no connection is made); raises DaemonExited if the
    process ends first. Daemon: .pid, .proc, .returncode (None while running),
    .alive(), .stop(sig=SIGTERM, timeout=10) -> exit status (negative for a
    signal, like subprocess), .wait(timeout), .stderr_text(), .stdout_text().
  * sb.run_binary(args, user=None, timeout=30, env=None, input=None)
    -> subprocess.CompletedProcess with text stdout/stderr; a user runs it
    through `setpriv --reuid --regid --clear-groups`.
  The binary is $QORVIN_BIN (set by CTest), else <repo>/build/qorvin-linux.

Clients (peer credentials are real: the connecting process runs as the user):
  * sb.request(data: bytes, user=None, half_close=True, timeout=30,
    vanish=False, comm=None) -> bytes: the whole reply up to end of stream.
    half_close ends our sending side after the data (so a line without "\\n"
    is complete); vanish=True makes the connecting process exit, and be
    reaped, before the data is sent (a caller that has gone); comm sets that
    process's command name (what /proc/PID/stat shows in parentheses).
  * sb.call(obj, user=None, **kw) -> dict: one JSON line out, one JSON line in.
  * sb.connect(user=None, vanish=False, comm=None) -> Client, for fine
    control: .sock, .pid (of the connecting process), .send(b), .shutdown(),
    .read_all(timeout) -> bytes, .close().
  `user` is a User, a user name, a uid, or None for root.

polkit:
  * sb.start_polkit(allowed_user="qtallowed") -> Polkit: a private system bus
    (dbus-daemon --system --fork, /run/dbus/system_bus_socket) and polkitd,
    with a policy defining ACTION_ID and a rule that says YES to the allowed
    user(s) and NO to everyone else. Returns once polkitd owns its bus name.
  * sb.pkcheck(pid, uid=None) -> (exit status, output) with the real pkcheck,
    as root, for a live process (start time from /proc/PID/stat field 22).

Hosts, WireGuard and DNS:
  * sb.add_peer_host(name, uplink=False) -> PeerHost: its own network and
    mount namespace (own /run, the real /usr/bin and /usr/sbin), joined to us
    by a veth pair: we are peer.our_addr (10.200.N.1/24 on peer.our_ifname),
    it is peer.addr (10.200.N.2/24 on eth0). uplink=True makes it our default
    route. Namespaces are held by descriptors until sb.close().
  * Both sb and each PeerHost ("hosts") have: .run(args, check=True,
    timeout=60, input=None, env=None, user=None) -> CompletedProcess (text);
    .spawn(args, user=None, **popen_kw) -> Popen (killed at close); .ping(addr, count=1,
    timeout=2) -> number of echo replies; .wg_quick(action, conf_text, name)
    (config written to sb.dir, mode 0600, then `wg-quick ACTION FILE`);
    .wg_dump(name) -> list of peer rows of `wg show NAME dump`;
    .start_dnsmasq(records, listen) -> Dnsmasq (.set_records(records) reloads
    through SIGHUP). Peer hosts also have .start_wireguard(name="wgs0",
    port=51820) -> WgServer: a real `wg-quick up` in the peer at tunnel
    address 10.201.N.1/24; server.client_config(...) -> ClientConfig with the
    text of a client configuration (keys made, peer added to the server).
  * sb.wg_keypair() -> (private, public) through `wg genkey` / `wg pubkey`.
  * dns_query(server, name, tcp=False, timeout=2, port=53, mark=None,
    device=None) -> list of IPv4 answers; raises OSError when the query is
    refused or times out (socket.timeout is an OSError).
  * ping(addr, count=1, timeout=2) -> echo replies, in the calling namespace.

Teardown (sb.close(), automatic with SandboxTestCase or `with`): every
process the test started is found by pid (the test process is a child
subreaper, so daemonized children like wireguard-go, dbus-daemon and the
daemon's own children come back to it), killed and reaped; then the network
namespace is left and the mounts are taken down.
"""

import ctypes
import json
import os
import pwd
import grp
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from collections import namedtuple

RUN_DIR = "/run/marrowfin-connect"
STATE_DIR = "/var/lib/marrowfin-connect"
TUNNELS_DIR = STATE_DIR + "/tunnels"
SOCKET_PATH = RUN_DIR + "/manager.sock"
TOOL_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
ACTION_ID = "marrowfin.connect.control"
VERSION = "20261005.0001"

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

User = namedtuple("User", "name uid gid")

# ---------------------------------------------------------------------------
# System calls that the standard library does not offer (Python 3.11).

_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_RDONLY = 1
MS_REMOUNT = 32
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
PR_SET_NAME = 15
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def _check(ret, what):
    if ret != 0:
        e = ctypes.get_errno()
        raise OSError(e, "%s: %s" % (what, os.strerror(e)))


def _b(s):
    return None if s is None else os.fsencode(s)


def sys_mount(source, target, fstype, flags=0, data=None):
    _check(_libc.mount(_b(source), _b(target), _b(fstype), ctypes.c_ulong(flags), _b(data)),
           "mount %s on %s" % (fstype or source, target))


def sys_umount(target, flags=MNT_DETACH):
    _check(_libc.umount2(_b(target), flags), "umount " + target)


def sys_unshare(flags):
    _check(_libc.unshare(flags), "unshare")


def sys_setns(fd, nstype):
    _check(_libc.setns(fd, nstype), "setns")


def prctl(option, arg):
    _check(_libc.prctl(option, ctypes.c_ulong(arg) if isinstance(arg, int) else arg, 0, 0, 0),
           "prctl")


def set_comm(name):
    """Sets the calling thread's command name (at most 15 bytes are kept)."""
    _check(_libc.prctl(PR_SET_NAME, ctypes.c_char_p(os.fsencode(name)), 0, 0, 0), "prctl")


def become_subreaper():
    prctl(PR_SET_CHILD_SUBREAPER, 1)


HOST_PID_ENV = "QORVIN_E2E_HOST_PID"


def host_pid():
    """Pid of run.py's outer process, which stays in the host's namespaces."""
    pid = os.environ.get(HOST_PID_ENV)
    if not pid:
        raise RuntimeError("the black-box tests must run in private namespaces: "
                           "start them through e2e/run.py")
    return int(pid)


def host_view(path):
    """The host's own view of an absolute path, for reading only (through the
    root of run.py's outer process)."""
    return "/proc/%d/root%s" % (host_pid(), path)


def require_isolated():
    """Refuses to go on in the host's own mount or network namespace."""
    for ns in ("mnt", "net"):
        if os.stat("/proc/self/ns/" + ns).st_ino == os.stat("/proc/%d/ns/%s" % (host_pid(), ns)).st_ino:
            raise RuntimeError("not in a private %s namespace: start the black-box tests "
                               "through e2e/run.py" % ns)


# ---------------------------------------------------------------------------
# Processes

def _proc_stat(pid):
    """(command name, state, ppid, start time) of a process, or None if it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read()
    except OSError:
        return None
    i = data.rfind(b")")
    fields = data[i + 2:].split()
    return (data[data.find(b"(") + 1:i].decode(errors="replace"),
            fields[0].decode(), int(fields[1]), int(fields[19]))


def process_start_time(pid):
    """Field 22 of /proc/PID/stat: the start time in clock ticks after boot."""
    st = _proc_stat(pid)
    if st is None:
        raise ProcessLookupError(pid)
    return st[3]


def descendants(root=None):
    """Pids of all live and zombie descendants of root (default: this process)."""
    root = os.getpid() if root is None else root
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = _proc_stat(int(name))
            if st is not None:
                children.setdefault(st[2], []).append(int(name))
    out, todo = [], [root]
    while todo:
        for c in children.get(todo.pop(), ()):
            out.append(c)
            todo.append(c)
    return out


def kill_descendants(timeout=10.0):
    """Kills every descendant of this process with SIGKILL and reaps those that
    come back to it. Returns the pids that survived (none, normally)."""
    deadline = time.monotonic() + timeout
    while True:
        pids = descendants()
        live = [p for p in pids if (_proc_stat(p) or ("", "Z"))[1] != "Z"]
        for p in live:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for p in pids:
            st = _proc_stat(p)
            if st is not None and st[2] == os.getpid():
                try:
                    os.waitpid(p, os.WNOHANG)
                except ChildProcessError:
                    pass
        if not pids:
            return []
        if time.monotonic() > deadline:
            return pids
        time.sleep(0.005)


def wait_for(predicate, timeout=10.0, interval=0.02, what="condition"):
    """Polls predicate() until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        v = predicate()
        if v:
            return v
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------------------
# Network helpers that run in the calling process's namespace

def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return ~s & 0xFFFF


def ping(addr, count=1, timeout=2.0):
    """Sends `count` ICMP echo requests to an IPv4 address; returns how many were
    answered, each within `timeout` seconds."""
    ident = os.getpid() & 0xFFFF
    got = 0
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) as s:
        for seq in range(1, count + 1):
            body = b"qorvin-e2e"
            hdr = struct.pack("!BBHHH", 8, 0, 0, ident, seq)
            pkt = struct.pack("!BBHHH", 8, 0, _checksum(hdr + body), ident, seq) + body
            try:
                s.sendto(pkt, (addr, 0))
            except OSError:
                continue
            deadline = time.monotonic() + timeout
            while (left := deadline - time.monotonic()) > 0:
                if not select.select([s], [], [], left)[0]:
                    break
                data, src = s.recvfrom(2048)
                ihl = (data[0] & 0x0F) * 4
                typ, _, _, rid, rseq = struct.unpack("!BBHHH", data[ihl:ihl + 8])
                if typ == 0 and rid == ident and rseq == seq and src[0] == addr:
                    got += 1
                    break
    return got


def _dns_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def _skip_name(msg, i):
    while True:
        n = msg[i]
        if n == 0:
            return i + 1
        if n & 0xC0 == 0xC0:
            return i + 2
        i += n + 1


def dns_query(server, name, tcp=False, timeout=2.0, port=53, mark=None, device=None):
    """Asks `server` for the A records of `name` over UDP or TCP and returns the
    addresses (an empty list for NXDOMAIN or no data). Raises OSError when the
    query is refused, unreachable or times out. `mark` sets SO_MARK and
    `device` SO_BINDTODEVICE on the socket before it connects."""
    qid = int.from_bytes(os.urandom(2), "big")
    query = struct.pack("!HHHHHH", qid, 0x0100, 1, 0, 0, 0) + _dns_name(name) + struct.pack("!HH", 1, 1)
    kind = socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM
    with socket.socket(socket.AF_INET, kind) as s:
        s.settimeout(timeout)
        if mark is not None:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, mark)
        if device is not None:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        s.connect((server, port))
        if tcp:
            s.sendall(struct.pack("!H", len(query)) + query)
            buf = b""
            while len(buf) < 2 or len(buf) < 2 + struct.unpack("!H", buf[:2])[0]:
                chunk = s.recv(65536)
                if not chunk:
                    raise ConnectionResetError("DNS server closed the TCP connection")
                buf += chunk
            msg = buf[2:]
        else:
            s.send(query)
            while True:
                msg = s.recv(65536)
                if msg[:2] == query[:2]:
                    break
    ancount = struct.unpack("!H", msg[6:8])[0]
    i = _skip_name(msg, 12) + 4
    addrs = []
    for _ in range(ancount):
        i = _skip_name(msg, i)
        rtype, _, _, rdlen = struct.unpack("!HHIH", msg[i:i + 10])
        i += 10
        if rtype == 1 and rdlen == 4:
            addrs.append(socket.inet_ntoa(msg[i:i + 4]))
        i += rdlen
    return addrs


# ---------------------------------------------------------------------------
# WireGuard configuration text

def wg_conf(private_key, address=None, listen_port=None, peers=(), dns=None, extra=""):
    """Text of a wg-quick configuration. peers: dicts with public_key and any of
    endpoint, allowed_ips, keepalive."""
    lines = ["[Interface]", "PrivateKey = " + private_key]
    if address:
        lines.append("Address = " + address)
    if listen_port:
        lines.append("ListenPort = %d" % listen_port)
    if dns:
        lines.append("DNS = " + dns)
    if extra:
        lines.append(extra.rstrip("\n"))
    for p in peers:
        lines += ["", "[Peer]", "PublicKey = " + p["public_key"]]
        if p.get("endpoint"):
            lines.append("Endpoint = " + p["endpoint"])
        if p.get("allowed_ips"):
            lines.append("AllowedIPs = " + p["allowed_ips"])
        if p.get("keepalive"):
            lines.append("PersistentKeepalive = %d" % p["keepalive"])
    return "\n".join(lines) + "\n"


DumpPeer = namedtuple("DumpPeer", "public_key preshared_key endpoint allowed_ips "
                                  "latest_handshake rx tx keepalive")


def parse_wg_dump(text):
    """Peer rows of `wg show NAME dump` (the first line is the interface's own)."""
    rows = []
    for line in text.splitlines()[1:]:
        f = line.split("\t")
        rows.append(DumpPeer(f[0], f[1], f[2], f[3], int(f[4]), int(f[5]), int(f[6]), f[7]))
    return rows


# ---------------------------------------------------------------------------
# Things the sandbox starts

class DaemonExited(Exception):
    pass


class Daemon:
    """The running binary. Its stdout and stderr go to files in the sandbox."""

    def __init__(self, proc, stdout_path, stderr_path):
        self.proc = proc
        self.pid = proc.pid
        self._out = stdout_path
        self._err = stderr_path

    @property
    def returncode(self):
        return self.proc.poll()

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=10.0):
        return self.proc.wait(timeout)

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        """Sends sig and waits for the exit; returns the exit status. A process
        that outlives the timeout is killed and TimeoutError raised."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise TimeoutError("daemon did not exit within %.0fs of signal %d" % (timeout, sig))

    def stderr_text(self):
        with open(self._err, errors="replace") as f:
            return f.read()

    def stdout_text(self):
        with open(self._out, errors="replace") as f:
            return f.read()


def _reap(pid, timeout=5.0):
    """Waits for a child to end, killing it once the timeout has passed."""
    deadline = time.monotonic() + timeout
    try:
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return
            time.sleep(0.001)
    except ChildProcessError:
        pass


class Client:
    """One control connection, made by a process running as the given user."""

    def __init__(self, sock, pid=None, release_fd=None):
        self.sock = sock
        self.pid = pid if pid is not None else os.getpid()
        self._child = pid
        self._release = release_fd

    def send(self, data):
        self.sock.sendall(data)

    def shutdown(self):
        self.sock.shutdown(socket.SHUT_WR)

    def read_all(self, timeout=30.0):
        """Everything the other end sends until it closes."""
        self.sock.settimeout(timeout)
        chunks = []
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)

    def close(self):
        self.sock.close()
        if self._release is not None:
            os.close(self._release)
            self._release = None
        if self._child is not None:
            _reap(self._child)
            self._child = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Dnsmasq:
    """dnsmasq answering A records from a hosts file that set_records rewrites."""

    def __init__(self, host, proc, hosts_path):
        self.host = host
        self.proc = proc
        self.hosts_path = hosts_path

    def set_records(self, records):
        _write_hosts(self.hosts_path, records)
        self.proc.send_signal(signal.SIGHUP)


def _write_hosts(path, records):
    lines = []
    for name, addrs in records.items():
        for a in [addrs] if isinstance(addrs, str) else addrs:
            lines.append("%s %s" % (a, name))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class Polkit:
    def __init__(self, dbus_pid, polkitd, log_path):
        self.dbus_pid = dbus_pid
        self.polkitd = polkitd
        self.log_path = log_path


ClientConfig = namedtuple("ClientConfig", "text private_key public_key address")


class WgServer:
    """A WireGuard interface brought up with wg-quick in a peer host."""

    def __init__(self, host, name, private_key, public_key, address, port):
        self.host = host
        self.name = name
        self.private_key = private_key
        self.public_key = public_key
        self.address = address                      # tunnel address, no prefix
        self.port = port
        self.endpoint = "%s:%d" % (host.addr, port)
        self.subnet = address.rsplit(".", 1)[0] + ".0/24"
        self._next = 2

    def client_config(self, address=None, allowed_ips=None, dns=None, keepalive=None,
                      endpoint=None, interface_extra="", peer_extra=""):
        """Makes a client key pair, adds that client as a peer of the server and
        returns its configuration text: Address `address` (default the next free
        10.201.N.x/32), AllowedIPs `allowed_ips` (default the tunnel subnet),
        Endpoint `endpoint` (default this server's), optional DNS and
        PersistentKeepalive, and extra lines for each section."""
        if address is None:
            address = "%s.%d/32" % (self.address.rsplit(".", 1)[0], self._next)
            self._next += 1
        priv, pub = self.host.sb.wg_keypair()
        self.host.run(["wg", "set", self.name, "peer", pub,
                       "allowed-ips", address.split("/")[0] + "/32"])
        lines = ["[Interface]", "PrivateKey = " + priv, "Address = " + address]
        if dns:
            lines.append("DNS = " + dns)
        if interface_extra:
            lines.append(interface_extra.rstrip("\n"))
        lines += ["", "[Peer]", "PublicKey = " + self.public_key,
                  "Endpoint = " + (endpoint or self.endpoint),
                  "AllowedIPs = " + (allowed_ips or self.subnet)]
        if keepalive:
            lines.append("PersistentKeepalive = %d" % keepalive)
        if peer_extra:
            lines.append(peer_extra.rstrip("\n"))
        return ClientConfig("\n".join(lines) + "\n", priv, pub, address)

    def dump(self):
        return self.host.wg_dump(self.name)


# ---------------------------------------------------------------------------
# Hosts: what the sandbox itself and each peer host can do

class _Host:
    sb = None

    def _prefix(self):
        return [], ()

    def _wg_dir(self):
        raise NotImplementedError

    def run(self, args, check=True, timeout=60, input=None, env=None, user=None):
        """Runs a command in this host (as `user`, default root); text output.
        check=True raises AssertionError with the output when the exit status
        is not 0."""
        prefix, fds = self._prefix()
        p = subprocess.run(prefix + self.sb._user_prefix(user) + list(args), input=input, capture_output=True, text=True,
                           errors="replace", timeout=timeout, env=env or _tool_env(),
                           pass_fds=fds, stdin=None if input is not None else subprocess.DEVNULL)
        if check and p.returncode != 0:
            raise AssertionError("%s exited with %d:\n%s%s" % (" ".join(args), p.returncode,
                                                                p.stdout, p.stderr))
        return p

    def spawn(self, args, user=None, **kw):
        """Starts a command in this host in the background (as `user`, default
        root); it is killed at close."""
        prefix, fds = self._prefix()
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("env", _tool_env())
        kw["pass_fds"] = tuple(kw.get("pass_fds", ())) + tuple(fds)
        p = subprocess.Popen(prefix + self.sb._user_prefix(user) + list(args), **kw)
        self.sb._procs.append(p)
        return p

    def ping(self, addr, count=1, timeout=2.0):
        p = self.run([sys.executable, "-I", os.path.join(HERE, "harness.py"), "ping", addr,
                      str(count), str(timeout)], check=False, timeout=count * timeout + 30)
        return int(p.stdout.strip() or 0)

    def wg_quick(self, action, conf_text, name, check=True):
        """Writes conf_text to NAME.conf (mode 0600) in the sandbox and runs
        `wg-quick ACTION` on that file in this host."""
        d = self._wg_dir()
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, name + ".conf")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(conf_text)
        return self.run(["wg-quick", action, path], check=check)

    def wg_dump(self, name):
        return parse_wg_dump(self.run(["wg", "show", name, "dump"]).stdout)

    def start_dnsmasq(self, records, listen, port=53):
        """dnsmasq on `listen`:`port` answering `records` ({name: address or
        [addresses]}) and nothing else (no upstream, no /etc/hosts)."""
        d = os.path.join(self._wg_dir(), "dnsmasq-%s-%d" % (listen, port))
        os.makedirs(d, exist_ok=True)
        hosts = os.path.join(d, "hosts")
        _write_hosts(hosts, records)
        log = open(os.path.join(d, "log"), "wb")
        p = self.spawn(["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                        "--no-resolv", "--no-hosts", "--addn-hosts=" + hosts,
                        "--listen-address=" + listen, "--bind-interfaces",
                        "--port=%d" % port, "--user=root", "--group=root",
                        "--pid-file", "--log-facility=-", "--log-queries"],
                       stdout=log, stderr=subprocess.STDOUT)
        log.close()
        wait_for(lambda: p.poll() is not None or self._listening_udp(listen, port),
                 timeout=5, what="dnsmasq to listen")
        if p.poll() is not None:
            raise AssertionError("dnsmasq exited: " + open(os.path.join(d, "log")).read())
        return Dnsmasq(self, p, hosts)

    def _listening_udp(self, addr, port):
        out = self.run([self.sb.real_tool("ss"), "-Hnlu", "sport = :%d" % port],
                       check=False).stdout
        return ("%s:%d" % (addr, port)) in out


def _tool_env():
    return {"PATH": TOOL_PATH, "LC_ALL": "C"}


class PeerHost(_Host):
    """A separate host: own network and mount namespaces, own /run."""

    def __init__(self, sb, name, index, holder, net_fd, mnt_fd):
        self.sb = sb
        self.name = name
        self.index = index
        self.holder = holder
        self.net_fd = net_fd
        self.mnt_fd = mnt_fd
        self.addr = "10.200.%d.2" % index
        self.our_addr = "10.200.%d.1" % index
        self.ifname = "eth0"
        self.our_ifname = ("vh-" + name)[:15]
        self.tunnel_prefix = "10.201.%d" % index

    def _prefix(self):
        return ([self.sb.real_tool("nsenter"), "--net=/proc/self/fd/%d" % self.net_fd,
                 "--mount=/proc/self/fd/%d" % self.mnt_fd, "--"], (self.net_fd, self.mnt_fd))

    def _wg_dir(self):
        return os.path.join(self.sb.dir, "hosts", self.name)

    def start_wireguard(self, name="wgs0", port=51820):
        """`wg-quick up` of a server interface at 10.201.N.1/24 listening on
        peer.addr:port; add clients with client_config()."""
        priv, pub = self.sb.wg_keypair()
        address = self.tunnel_prefix + ".1"
        self.wg_quick("up", wg_conf(priv, address + "/24", listen_port=port), name)
        return WgServer(self, name, priv, pub, address, port)


_HOLDER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
def ck(r, what):
    if r != 0:
        e = ctypes.get_errno(); raise OSError(e, what + ": " + os.strerror(e))
ck(libc.unshare(0x00020000 | 0x40000000), "unshare")
ck(libc.mount(None, b"/", None, ctypes.c_ulong((1 << 18) | 16384), None), "make-rprivate")
for p in sys.argv[1:]:
    libc.umount2(p.encode(), 2)
ck(libc.mount(b"tmpfs", b"/run", b"tmpfs", ctypes.c_ulong(0), b"mode=0755"), "mount /run")
os.write(1, b"ready\n")
while os.read(0, 1):
    pass
"""


class Sandbox(_Host):
    """The test's own host: private mounts, a fresh network namespace, test
    users, fake tools, the daemon, clients, polkit and peer hosts."""

    OVERLAYS = ("/usr/bin", "/usr/sbin", "/etc", "/var/lib", "/usr/share/polkit-1")

    def __init__(self, users=True):
        self._want_users = users
        self.dir = None
        self._mounts = []
        self._procs = []
        self._daemons = []
        self._peers = []
        self._fds = []
        self._base_net = None
        self._private = []
        self.allowed = None
        self.denied = None
        self.timings = {}
        self.sb = self

    # -- set-up and teardown ------------------------------------------------

    def __enter__(self):
        self.setup()
        return self

    def __exit__(self, *exc):
        self.close()

    def setup(self):
        t0 = time.monotonic()
        require_isolated()
        become_subreaper()
        self.dir = tempfile.mkdtemp(prefix="qorvin-e2e-")
        try:
            self._mount("tmpfs", self.dir, "tmpfs", 0, "mode=0755")
            self._private.append(self.dir)
            # Untouched views of the real tool folders, taken before the overlays.
            for d in ("/usr/bin", "/usr/sbin"):
                real = os.path.join(self.dir, "real" + d.replace("/", "-"))
                os.mkdir(real)
                self._mount(d, real, None, MS_BIND)
                sys_mount(None, real, None, MS_BIND | MS_REMOUNT | MS_RDONLY)
            self._base_net = os.open("/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
            sys_unshare(CLONE_NEWNET)
            subprocess.run([self.real_tool("ip"), "link", "set", "lo", "up"], check=True)
            for d in self.OVERLAYS:
                self.overlay(d)
            # /run is fresh and empty; nothing of the host's /run shows through.
            self._mount("tmpfs", "/run", "tmpfs", 0, "mode=0755")
            self._private.append("/run")
            if os.path.lexists(STATE_DIR):
                shutil.rmtree(STATE_DIR)      # only whiteouts in the overlay
            if self._want_users:
                self.allowed, self.denied = self._add_users(("qtallowed", "qtdenied"))
        except BaseException:
            self.close()
            raise
        self.timings["setup"] = time.monotonic() - t0

    def close(self):
        """Kills everything the test started, leaves the network namespace and
        takes the mounts down. Safe to call twice."""
        if self.dir is None:
            return
        problems = []
        for d in self._daemons:
            if d.proc.poll() is None:
                d.proc.kill()
            d.proc.wait()
        for p in self._procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            for f in (p.stdin, p.stdout, p.stderr):
                if f is not None:
                    f.close()
        left = kill_descendants()
        if left:
            problems.append("processes that would not die: %s" % left)
        for fd in self._fds:
            os.close(fd)
        self._fds = []
        if self._base_net is not None:
            try:
                sys_setns(self._base_net, CLONE_NEWNET)
            except OSError as e:
                problems.append(str(e))
            os.close(self._base_net)
            self._base_net = None
        for m in reversed(self._mounts):
            try:
                sys_umount(m)
            except OSError as e:
                problems.append(str(e))
        self._mounts = []
        try:
            os.rmdir(self.dir)
        except OSError as e:
            problems.append("removing %s: %s" % (self.dir, e))
        self.dir = None
        if problems:
            raise RuntimeError("sandbox teardown: " + "; ".join(problems))

    def _mount(self, source, target, fstype, flags=0, data=None):
        sys_mount(source, target, fstype, flags, data)
        self._mounts.append(target)

    def overlay(self, path):
        """Mounts a writable overlay over an existing folder; changes stay in
        the sandbox. The default set is in OVERLAYS."""
        base = os.path.join(self.dir, "ov" + path.replace("/", "-"))
        os.makedirs(base + "/upper")
        os.makedirs(base + "/work")
        self._mount("overlay", path, "overlay", 0,
                    "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (path, base, base))
        self._private.append(path)

    def mount_tmpfs(self, path, size=None, mode=0o755, readonly=False):
        """A fresh tmpfs at path (created if missing, inside the sandbox only);
        size like "64k" limits it, readonly makes every write fail (EROFS)."""
        self._require_private(path)
        os.makedirs(path, exist_ok=True)
        opts = "mode=%o" % mode + (",size=%s" % size if size else "")
        self._mount("tmpfs", path, "tmpfs", MS_RDONLY if readonly else 0, opts)

    def _require_private(self, path):
        path = os.path.realpath(path)
        if not any(path == p or path.startswith(p + "/") for p in self._private):
            raise ValueError("%s is not inside the sandbox's own mounts" % path)

    def write_file(self, path, text, mode=0o644):
        """Writes a file below one of the sandbox's mounts (parents created)."""
        self._require_private(os.path.dirname(os.path.abspath(path)) or "/")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = text.encode() if isinstance(text, str) else text
        if os.path.lexists(path):
            os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def _add_users(self, names):
        used_uids = {p.pw_uid for p in pwd.getpwall()}
        used_gids = {g.gr_gid for g in grp.getgrall()}
        users, uid = [], 4201
        for name in names:
            while uid in used_uids or uid in used_gids:
                uid += 1
            users.append(User(name, uid, uid))
            uid += 1
        with open("/etc/passwd", "a") as pw, open("/etc/group", "a") as gr:
            for u in users:
                pw.write("%s:x:%d:%d:qorvin test user:/nonexistent:/usr/sbin/nologin\n"
                         % (u.name, u.uid, u.gid))
                gr.write("%s:x:%d:\n" % (u.name, u.gid))
        return users

    def user(self, who):
        """A User from a User, a name or a uid (None stays None: root)."""
        if who is None or isinstance(who, User):
            return who
        pw = pwd.getpwuid(who) if isinstance(who, int) else pwd.getpwnam(who)
        return User(pw.pw_name, pw.pw_uid, pw.pw_gid)

    # -- tools --------------------------------------------------------------

    def real_tool(self, name):
        """Path of the real tool, untouched by the overlays. Symbolic links are
        followed inside the untouched views (/usr/sbin/ip points to /bin/ip,
        which a test may have replaced)."""
        views = {"/usr/bin": os.path.join(self.dir, "real-usr-bin"),
                 "/usr/sbin": os.path.join(self.dir, "real-usr-sbin")}
        views["/bin"], views["/sbin"] = views["/usr/bin"], views["/usr/sbin"]
        for d in ("/usr/sbin", "/usr/bin"):
            p = os.path.join(views[d], name)
            for _ in range(40):
                if not os.path.islink(p):
                    break
                target = os.readlink(p)
                if not target.startswith("/"):
                    p = os.path.join(os.path.dirname(p), target)
                    continue
                head, tail = os.path.split(target)
                p = os.path.join(views[head], tail) if head in views else target
            if os.path.exists(p):
                return p
        raise FileNotFoundError("no real tool " + name)

    def _tool_dirs(self, name):
        dirs = [d for d in ("/usr/sbin", "/usr/bin") if os.path.lexists(os.path.join(d, name))]
        return dirs or ["/usr/sbin"]

    def fake_tool(self, name, script):
        """Puts an executable script in place of tool `name`; returns its path."""
        if not script.startswith("#!"):
            script = "#!/bin/sh\n" + script
        paths = []
        for d in self._tool_dirs(name):
            paths.append(self.write_file(os.path.join(d, name), script, 0o755))
        return paths[0]

    def spy_tool(self, name, body=None):
        """Records each call's arguments, then runs `body` (shell text; "$@" are
        the arguments) or, by default, the real tool with the same arguments."""
        log = os.path.join(self.dir, "calls", name)
        os.makedirs(os.path.dirname(log), exist_ok=True)
        open(log, "wb").close()
        os.chmod(log, 0o666)
        if body is None:
            body = 'exec %s "$@"\n' % self.real_tool(name)
        record = ("{ for a in \"$@\"; do printf '%%s\\0' \"$a\"; done; printf '\\036'; } >> %s\n"
                  % log)
        return self.fake_tool(name, "#!/bin/sh\n" + record + body)

    def tool_calls(self, name):
        """Argument lists of the calls a spy_tool recorded, in order."""
        with open(os.path.join(self.dir, "calls", name), "rb") as f:
            data = f.read()
        return [[a.decode(errors="surrogateescape") for a in rec.split(b"\0")[:-1]]
                for rec in data.split(b"\x1e")[:-1]]

    def remove_tool(self, name):
        """Makes `name` absent from /usr/sbin and /usr/bin (a whiteout in the overlay)."""
        removed = [d for d in ("/usr/sbin", "/usr/bin") if os.path.lexists(os.path.join(d, name))]
        if not removed:
            raise FileNotFoundError("no tool %s to remove" % name)
        for d in removed:
            os.unlink(os.path.join(d, name))

    # -- the binary ---------------------------------------------------------

    @staticmethod
    def binary():
        path = os.environ.get("QORVIN_BIN") or os.path.join(REPO, "build", "qorvin-linux")
        if not os.path.exists(path):
            raise FileNotFoundError("daemon binary not found: set QORVIN_BIN (tried %s)" % path)
        return path

    def _user_prefix(self, user):
        user = self.user(user)
        if user is None:
            return []
        return [self.real_tool("setpriv"), "--reuid", str(user.uid), "--regid", str(user.gid),
                "--clear-groups", "--"]

    def run_binary(self, args, user=None, timeout=30, env=None, input=None):
        """Runs the binary to its end; text stdout and stderr."""
        return subprocess.run(self._user_prefix(user) + [self.binary()] + list(args),
                              input=input, capture_output=True, text=True, errors="replace",
                              timeout=timeout, env=env or _daemon_env(),
                              stdin=None if input is not None else subprocess.DEVNULL)

    def start_daemon(self, args=("daemon",), wait=True, timeout=10.0, env=None, umask=0o022):
        n = len(self._daemons)
        out = os.path.join(self.dir, "daemon%d.stdout" % n)
        err = os.path.join(self.dir, "daemon%d.stderr" % n)
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen([self.binary()] + list(args), stdin=subprocess.DEVNULL,
                                    stdout=o, stderr=e, env=env or _daemon_env(), umask=umask)
        d = Daemon(proc, out, err)
        self._daemons.append(d)
        if wait:
            t0 = time.monotonic()
            deadline = t0 + timeout
            while not socket_listening(SOCKET_PATH):
                if proc.poll() is not None:
                    raise DaemonExited("daemon exited with %d before listening:\n%s"
                                       % (proc.returncode, d.stderr_text()))
                if time.monotonic() > deadline:
                    raise TimeoutError("daemon not listening after %.0fs:\n%s"
                                       % (timeout, d.stderr_text()))
                time.sleep(0.003)
            self.timings["daemon_start"] = time.monotonic() - t0
        return d

    # -- clients ------------------------------------------------------------

    def connect(self, user=None, vanish=False, comm=None, path=SOCKET_PATH):
        """A connection made by a process running as `user`. For root without
        comm or vanish this process connects itself; otherwise a forked child
        sets its name and credentials and connects, and stays alive until the
        Client is closed (vanish: exits and is reaped before this returns)."""
        user = self.user(user)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        if user is None and comm is None and not vanish:
            sock.connect(path)
            return Client(sock)
        r, w = os.pipe()
        rel_r, rel_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(r)
                os.close(rel_w)
                # Copies of other connections would keep them open for as
                # long as this process lives.
                keep = {0, 1, 2, sock.fileno(), w, rel_r}
                for fd in map(int, os.listdir("/proc/self/fd")):
                    if fd not in keep:
                        try:
                            os.close(fd)
                        except OSError:
                            pass
                if comm is not None:
                    set_comm(comm)
                if user is not None:
                    os.setgroups([])
                    os.setgid(user.gid)
                    os.setuid(user.uid)
                prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
                sock.connect(path)
                os.write(w, b"ok")
                if not vanish:
                    os.read(rel_r, 1)
                os._exit(0)
            except BaseException as e:
                try:
                    os.write(w, repr(e).encode()[:4000])
                finally:
                    os._exit(1)
        os.close(w)
        os.close(rel_r)
        msg = os.read(r, 4096)
        os.close(r)
        if msg != b"ok":
            os.close(rel_w)
            os.waitpid(pid, 0)
            sock.close()
            raise ConnectionError("connecting as %s: %s" % (user, msg.decode(errors="replace")))
        client = Client(sock, pid, rel_w)
        if vanish:
            os.close(rel_w)
            client._release = None
            os.waitpid(pid, 0)
            client._child = None
        return client

    def request(self, data, user=None, half_close=True, timeout=30.0, vanish=False, comm=None):
        """Sends raw bytes and returns the whole reply (b"" when the daemon
        closes without one)."""
        with self.connect(user, vanish=vanish, comm=comm) as c:
            if data:
                c.send(data)
            if half_close:
                c.shutdown()
            return c.read_all(timeout)

    def call(self, obj, user=None, **kw):
        """Sends obj as one JSON line; returns the decoded one-line reply."""
        reply = self.request(json.dumps(obj).encode() + b"\n", user, **kw)
        if not reply.endswith(b"\n") or reply.count(b"\n") != 1:
            raise AssertionError("reply is not one line: %r" % reply)
        return json.loads(reply)

    # -- polkit -------------------------------------------------------------

    def start_polkit(self, allowed_user="qtallowed", timeout=10.0):
        t0 = time.monotonic()
        allowed = [allowed_user] if isinstance(allowed_user, (str, int, User)) else list(allowed_user)
        names = [self.user(u).name for u in allowed]
        self.write_file("/usr/share/polkit-1/actions/%s.policy" % ACTION_ID, POLICY)
        self.write_file("/etc/polkit-1/rules.d/10-qorvin-e2e.rules",
                        RULES % json.dumps(names))
        os.makedirs("/run/dbus", exist_ok=True)
        subprocess.run([self.real_tool("dbus-daemon"), "--system", "--fork"], check=True,
                       stdin=subprocess.DEVNULL, env=_tool_env(), timeout=10)
        with open("/run/dbus/pid") as f:
            dbus_pid = int(f.read())
        log_path = os.path.join(self.dir, "polkitd.log")
        with open(log_path, "wb") as log:
            polkitd = self.spawn(["/usr/lib/polkit-1/polkitd", "--no-debug"],
                                 stdout=log, stderr=subprocess.STDOUT)

        def owned():
            if polkitd.poll() is not None:
                raise AssertionError("polkitd exited:\n" + open(log_path).read())
            p = subprocess.run([self.real_tool("dbus-send"), "--system", "--print-reply",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.PolicyKit1"],
                               capture_output=True, text=True, env=_tool_env())
            return "boolean true" in p.stdout
        wait_for(owned, timeout, 0.02, "polkitd to own its bus name")
        self.timings["polkit_start"] = time.monotonic() - t0
        return Polkit(dbus_pid, polkitd, log_path)

    def pkcheck(self, pid, uid=None):
        """The real pkcheck's answer for a live process: (exit status, output)."""
        if uid is None:
            uid = os.stat("/proc/%d" % pid).st_uid
        p = subprocess.run([self.real_tool("pkcheck"), "--action-id", ACTION_ID, "--process",
                            "%d,%d,%d" % (pid, process_start_time(pid), uid),
                            "--allow-user-interaction"],
                           capture_output=True, text=True, env=_tool_env(), timeout=30)
        return p.returncode, p.stdout + p.stderr

    # -- hosts --------------------------------------------------------------

    def _wg_dir(self):
        return os.path.join(self.dir, "wg")

    def add_peer_host(self, name, uplink=False):
        if not name.isalnum() or len(name) > 12:
            raise ValueError("peer host names are 1 to 12 letters and digits")
        index = len(self._peers) + 1
        drop = [d for d in ("/usr/bin", "/usr/sbin")]
        holder = subprocess.Popen([sys.executable, "-I", "-S", "-c", _HOLDER] + drop,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._procs.append(holder)
        if holder.stdout.readline() != b"ready\n":
            raise RuntimeError("peer host %s did not start" % name)
        net_fd = os.open("/proc/%d/ns/net" % holder.pid, os.O_RDONLY)
        mnt_fd = os.open("/proc/%d/ns/mnt" % holder.pid, os.O_RDONLY)
        self._fds += [net_fd, mnt_fd]
        peer = PeerHost(self, name, index, holder, net_fd, mnt_fd)
        self._peers.append(peer)
        ip = self.real_tool("ip")
        self.run([ip, "link", "add", peer.our_ifname, "type", "veth", "peer", "name", "eth0",
                  "netns", str(holder.pid)])
        self.run([ip, "addr", "add", peer.our_addr + "/24", "dev", peer.our_ifname])
        self.run([ip, "link", "set", peer.our_ifname, "up"])
        peer.run(["ip", "link", "set", "lo", "up"])
        peer.run(["ip", "addr", "add", peer.addr + "/24", "dev", "eth0"])
        peer.run(["ip", "link", "set", "eth0", "up"])
        peer.run(["ip", "route", "add", "default", "via", peer.our_addr])
        if uplink:
            self.run([ip, "route", "replace", "default", "via", peer.addr])
        return peer

    def ping(self, addr, count=1, timeout=2.0):
        return ping(addr, count, timeout)

    def wg_keypair(self):
        wg = self.real_tool("wg")
        priv = subprocess.run([wg, "genkey"], capture_output=True, text=True, check=True).stdout
        pub = subprocess.run([wg, "pubkey"], input=priv, capture_output=True, text=True,
                             check=True).stdout
        return priv.strip(), pub.strip()


def _daemon_env():
    # What a service manager gives a system service; the daemon sets its own PATH.
    return {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8"}


def socket_listening(path):
    """True when a Unix stream socket bound to path listens in this network
    namespace (read from /proc/net/unix; no connection is made)."""
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            parts = line.split()
            # Flags 00010000 is __SO_ACCEPTCON: the socket is listening.
            if len(parts) >= 8 and parts[7] == path and int(parts[3], 16) & 0x10000:
                return True
    return False


POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="%s">
    <description>Bring tunnels up and down</description>
    <message>Authentication is required to change tunnels</message>
    <defaults>
      <allow_any>no</allow_any>
      <allow_inactive>no</allow_inactive>
      <allow_active>no</allow_active>
    </defaults>
  </action>
</policyconfig>
""" % ACTION_ID

RULES = """polkit.addRule(function(action, subject) {
    if (action.id == "%s") {
        return %%s.indexOf(subject.user) >= 0 ? polkit.Result.YES : polkit.Result.NO;
    }
});
""" % ACTION_ID


class SandboxTestCase(unittest.TestCase):
    """A TestCase whose every test gets a fresh Sandbox as self.sb."""

    sandbox_options = {}

    def setUp(self):
        super().setUp()
        self.sb = Sandbox(**self.sandbox_options)
        self.sb.setup()
        self.addCleanup(self.sb.close)


# ---------------------------------------------------------------------------
# Helpers run inside other hosts: python3 harness.py ping ADDR [COUNT [TIMEOUT]]
#                                  python3 harness.py dns SERVER NAME [tcp]

if __name__ == "__main__":
    if sys.argv[1] == "ping":
        print(ping(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1,
                   float(sys.argv[4]) if len(sys.argv) > 4 else 2.0))
    elif sys.argv[1] == "dns":
        try:
            print(" ".join(dns_query(sys.argv[2], sys.argv[3], tcp="tcp" in sys.argv[4:])))
        except OSError as e:
            print("error: %s" % e, file=sys.stderr)
            sys.exit(1)
    else:
        sys.exit("unknown helper " + sys.argv[1])
