"""Installing the Debian package inside a Sandbox, and running the installed
service the way its systemd unit says.

    deb = build_deb(workdir)          # the .deb of the current build
    install_view(sb)                  # overlays so dpkg writes only into sb
    dpkg(sb, "-i", deb)
    unit = read_unit(UNIT_PATH)
    svc = start_unit(sb, unit)        # the ExecStart command, under the unit's limits
    svc.stop()                        # SIGTERM to the main process only

Nothing here changes the host: every folder dpkg writes to is an overlay of
the sandbox's private mount namespace (the Sandbox itself overlays /usr/bin,
/usr/sbin, /etc and /var/lib, which holds dpkg's database; install_view adds
/usr/share, /usr/lib, /var/cache and /var/log), and dpkg() refuses to run
when any of them is not an overlay.
"""

import configparser
import glob
import os
import shlex
import signal
import subprocess
import time

import harness

UNIT_PATH = "/usr/lib/systemd/system/qorvin-linux.service"
POLICY_PATH = "/usr/share/polkit-1/actions/marrowfin.connect.control.policy"

# What dpkg writes outside the Sandbox's own overlays: the package's files
# in /usr/share and /usr/lib, and the man-db trigger's cache in /var/cache.
EXTRA_OVERLAYS = ("/usr/share", "/usr/lib", "/var/cache", "/var/log")
MANDB_AUTO_UPDATE = "/var/lib/man-db/auto-update"
# Every folder that installing or removing the package may write to.
DPKG_WRITES = ("/usr/bin", "/usr/sbin", "/usr/share", "/usr/lib", "/etc", "/var/lib",
               "/var/cache", "/var/log")


def build_dir():
    return os.environ.get("QORVIN_BUILD") or os.path.join(harness.REPO, "build")


def build_deb(workdir):
    """The package of the current build: $QORVIN_DEB when set, otherwise made
    afresh with CPack from the build folder's configuration into workdir."""
    given = os.environ.get("QORVIN_DEB")
    if given:
        return given
    build = build_dir()
    config = os.path.join(build, "CPackConfig.cmake")
    if not os.path.exists(config):
        raise FileNotFoundError("no CPack configuration in %s: configure the build first" % build)
    p = subprocess.run(["cpack", "-G", "DEB", "--config", config, "-B", workdir],
                       cwd=build, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        raise AssertionError("cpack failed:\n%s%s" % (p.stdout, p.stderr))
    debs = glob.glob(os.path.join(workdir, "qorvin-linux_*.deb"))
    if len(debs) != 1:
        raise AssertionError("cpack made %s in %s" % (debs, workdir))
    return debs[0]


def install_view(sb):
    for d in EXTRA_OVERLAYS:
        sb.overlay(d)
    # man-db's trigger rebuilds the whole manual index on every install,
    # seconds each time; the tests find pages by path instead.
    if os.path.exists(MANDB_AUTO_UPDATE):
        os.unlink(MANDB_AUTO_UPDATE)


def overlaid():
    """Mount points of this mount namespace that are overlays."""
    with open("/proc/self/mountinfo") as f:
        return {line.split()[4] for line in f if " - overlay " in line}


def dpkg(sb, *args, check=True):
    """Runs dpkg in the sandbox; refuses unless every folder it may write to
    is an overlay of a private mount namespace."""
    harness.require_isolated()
    missing = [d for d in DPKG_WRITES if d not in overlaid()]
    if missing:
        raise RuntimeError("dpkg would write to the host's %s: call install_view(sb) first"
                           % ", ".join(missing))
    return sb.run(["dpkg", "--log=/dev/null"] + list(args), check=check, timeout=120)


def read_unit(path):
    """The unit's sections as {section: {key: value}}; a key given twice keeps
    its last value, as systemd does for the keys used here."""
    parser = configparser.ConfigParser(strict=False, interpolation=None, delimiters=("=",),
                                       comment_prefixes=("#", ";"))
    parser.optionxform = str
    with open(path) as f:
        parser.read_file(f)
    return {s: dict(parser.items(s)) for s in parser.sections()}


# [Service] keys that start_unit applies (or that do not change how the
# process runs); a unit with any other key needs this list extended, so that
# no option reaches the package without a real run under it.
APPLIED = {"Type", "ExecStart", "Restart", "RestartSec", "KillMode", "UMask",
           "NoNewPrivileges", "CapabilityBoundingSet"}


def unapplied(unit):
    return sorted(set(unit.get("Service", {})) - APPLIED)


def service_command(unit):
    """(argv, umask) that run ExecStart as systemd would under the unit's
    NoNewPrivileges, CapabilityBoundingSet and UMask."""
    svc = unit["Service"]
    argv = shlex.split(svc["ExecStart"])
    prefix = []
    if svc.get("NoNewPrivileges", "no") in ("yes", "true", "1", "on"):
        prefix.append("--no-new-privs")
    if "CapabilityBoundingSet" in svc:
        caps = [c.lower().removeprefix("cap_") for c in svc["CapabilityBoundingSet"].split()]
        prefix += ["--bounding-set", ",".join(["-all"] + ["+" + c for c in caps])]
    if prefix:
        argv = ["setpriv"] + prefix + ["--"] + argv
    return argv, int(svc.get("UMask", "0022"), 8)


class Service:
    def __init__(self, proc, log_path):
        self.proc = proc
        self.pid = proc.pid
        self.log_path = log_path

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self, timeout=10):
        """What `systemctl stop` does under KillMode=process: SIGTERM to the
        main process alone. Returns its exit status."""
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout)


def start_unit(sb, unit, timeout=10):
    """Starts the unit's service in the sandbox (setpriv execs the service,
    so the process is the service itself) and waits until it listens."""
    argv, umask = service_command(unit)
    log_path = os.path.join(sb.dir, "service-%d.log" % time.monotonic_ns())
    with open(log_path, "wb") as log:
        proc = sb.spawn(argv, stdout=log, stderr=subprocess.STDOUT, umask=umask,
                        env={"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                             "LANG": "C.UTF-8"})
    svc = Service(proc, log_path)
    deadline = time.monotonic() + timeout
    while not harness.socket_listening(harness.SOCKET_PATH):
        if proc.poll() is not None:
            raise AssertionError("service exited with %d:\n%s" % (proc.returncode, svc.log()))
        if time.monotonic() > deadline:
            raise AssertionError("service not listening after %ds:\n%s" % (timeout, svc.log()))
        time.sleep(0.01)
    return svc


def wireguard_go_pids(ifname):
    """Live wireguard-go processes serving ifname among this test's own
    processes (other tests on the machine have their own wgc0)."""
    pids = []
    for pid in harness.descendants():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and os.path.basename(args[0]) == b"wireguard-go" and ifname.encode() in args:
            pids.append(pid)
    return pids
