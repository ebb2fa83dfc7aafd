"""The Debian package, for real: built from the current build with CPack,
installed with dpkg inside the sandbox, its files checked against what the
unit and the polkit action expect, and the installed service and client
bringing a real tunnel up and down under the unit's own limits."""

import os
import re
import shutil
import stat
import subprocess
import tempfile

import harness
import pkgutil_harness as pkg
from harness import SOCKET_PATH, TUNNELS_DIR, STATE_DIR, ACTION_ID

CTL = "/usr/bin/qorvinctl"
DAEMON = "/usr/sbin/qorvin-linux"
ENABLED_LINK = "/etc/systemd/system/multi-user.target.wants/qorvin-linux.service"

_workdir = None
_deb = None


def setUpModule():
    global _workdir, _deb
    _workdir = tempfile.mkdtemp(prefix="qorvin-deb-")
    _deb = pkg.build_deb(_workdir)


def tearDownModule():
    shutil.rmtree(_workdir, ignore_errors=True)


class PackageTestCase(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        pkg.install_view(self.sb)
        pkg.dpkg(self.sb, "-i", _deb)

    def ctl(self, *args, user=None, input=None):
        p = self.sb.run([CTL] + list(args), check=False, user=user, input=input)
        return p.returncode, p.stdout, p.stderr

    def tunnel_to_peer(self, **conf):
        peer = self.sb.add_peer_host("peer")
        server = peer.start_wireguard()
        return server, server.client_config(**conf)


class InstalledFilesTest(PackageTestCase):
    def test_files_and_modes(self):
        for path, mode in [(DAEMON, 0o755), (CTL, 0o755), (pkg.UNIT_PATH, 0o644),
                           (pkg.POLICY_PATH, 0o644),
                           ("/usr/share/man/man8/qorvin-linux.8.gz", 0o644),
                           ("/usr/share/man/man1/qorvinctl.1.gz", 0o644),
                           ("/usr/share/doc/qorvin-linux/USER-GUIDE.md", 0o644)]:
            with self.subTest(path=path):
                st = os.stat(path)
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (mode, 0, 0))
        self.assertEqual(self.sb.run([DAEMON, "version"]).stdout, harness.VERSION + "\n")
        status = self.sb.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "qorvin-linux"]).stdout
        self.assertEqual(status, "install ok installed " + harness.VERSION)

    def test_unit_names_the_installed_daemon_and_verifies(self):
        unit = pkg.read_unit(pkg.UNIT_PATH)
        svc = unit["Service"]
        self.assertEqual(svc["ExecStart"], DAEMON + " daemon")
        self.assertEqual(svc["Restart"], "on-failure")
        self.assertEqual(svc["KillMode"], "process")
        self.assertEqual(unit["Install"]["WantedBy"], "multi-user.target")
        # The postinst enabled it (there is no systemd to start it here).
        self.assertEqual(os.path.realpath(ENABLED_LINK), os.path.realpath(pkg.UNIT_PATH))
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed")
        # Documentation=man:... is checked when man is there to look.
        man = "--man=yes" if shutil.which("man") else "--man=no"
        p = self.sb.run(["systemd-analyze", "verify", man, pkg.UNIT_PATH], check=False)
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))

    def test_man_pages_are_found(self):
        if not shutil.which("man"):
            self.skipTest("man is not installed")
        for page, path in [("8 qorvin-linux", "/usr/share/man/man8/qorvin-linux.8.gz"),
                           ("1 qorvinctl", "/usr/share/man/man1/qorvinctl.1.gz")]:
            with self.subTest(page=page):
                self.assertEqual(self.sb.run(["man", "-w"] + page.split()).stdout.strip(), path)
                p = self.sb.run(["man", "--warnings", "-l", path], check=False,
                                env={"PATH": harness.TOOL_PATH, "LC_ALL": "C.UTF-8",
                                     "MANPAGER": "cat", "MANWIDTH": "80"})
                self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_polkit_reads_the_action_and_its_defaults(self):
        self.sb.start_polkit()   # also puts the test's own policy in place...
        pkg.dpkg(self.sb, "-i", _deb)   # ...which the package's replaces
        p = self.sb.run(["pkaction", "--action-id", ACTION_ID, "--verbose"])
        defaults = dict(re.findall(r"^\s*implicit (\w+):\s*(\S+)$", p.stdout, re.M))
        self.assertEqual(defaults, {"any": "no", "inactive": "no", "active": "auth_admin_keep"},
                         p.stdout)


class InstalledServiceTest(PackageTestCase):
    """The installed daemon started as the unit says, with its
    NoNewPrivileges, CapabilityBoundingSet and UMask applied."""

    def setUp(self):
        super().setUp()
        self.unit = pkg.read_unit(pkg.UNIT_PATH)
        self.assertEqual(pkg.unapplied(self.unit), [],
                         "the unit sets options this test does not apply")

    def test_service_runs_with_the_units_limits(self):
        svc = pkg.start_unit(self.sb, self.unit)
        with open("/proc/%d/status" % svc.pid) as f:
            status = dict(line.rstrip("\n").split(":\t", 1) for line in f)
        self.assertEqual(status["NoNewPrivs"], "1")
        self.assertEqual(os.readlink("/proc/%d/exe" % svc.pid), DAEMON)
        bounding = int(status["CapBnd"], 16)
        self.assertNotEqual(bounding, 0)
        self.assertEqual(bounding & (1 << 21), 0)   # CAP_SYS_ADMIN is gone

    def test_full_tunnel_with_dns_lock_through_the_installed_client(self):
        # Everything the unit's limits could break at once: wg-quick with a
        # default route (its own nft rules and a sysctl), wireguard-go on
        # /dev/net/tun, the DNS lock's nft table, and pkcheck for a user.
        self.sb.fake_tool("resolvconf", "cat >/dev/null\nexit 0\n")
        self.sb.start_polkit(allowed_user="qtallowed")
        pkg.dpkg(self.sb, "-i", _deb)
        server, conf = self.tunnel_to_peer(allowed_ips="0.0.0.0/0", dns="10.201.1.1")
        path = os.path.join(self.sb.dir, "full.conf")
        self.sb.write_file(path, conf.text, 0o644)
        svc = pkg.start_unit(self.sb, self.unit)

        self.assertEqual(self.ctl("ping", user=self.sb.denied)[:2],
                         (0, "service version %s\n" % harness.VERSION))
        code, out, err = self.ctl("up", "wgc0", path, user=self.sb.denied)
        self.assertEqual(code, 4, err)
        code, out, err = self.ctl("up", "wgc0", path, user=self.sb.allowed)
        self.assertEqual((code, out, err), (0, "wgc0 is up\n", ""), svc.log())
        self.assertEqual(self.sb.ping(server.address, count=2), 2)
        self.assertEqual(self.sb.run(["nft", "list", "table", "inet", "marrowfin_dns_wgc0"],
                                     check=False).returncode, 0)
        stored = os.path.join(TUNNELS_DIR, "wgc0.conf")
        self.assertEqual(stat.S_IMODE(os.stat(stored).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(TUNNELS_DIR).st_mode), 0o700)
        code, out, _ = self.ctl("stats", "wgc0", user=self.sb.denied)
        self.assertEqual(code, 0)
        self.assertRegex(out, r"received: +\d")
        self.assertEqual(self.ctl("down", "wgc0", user=self.sb.allowed), (0, "wgc0 is down\n", ""))
        self.assertEqual(self.sb.ping(server.address, timeout=1), 0)
        self.assertNotEqual(self.sb.run(["nft", "list", "table", "inet", "marrowfin_dns_wgc0"],
                                        check=False).returncode, 0)
        self.assertFalse(os.path.exists(stored))
        self.assertTrue(svc.proc.poll() is None, svc.log())

    def test_stop_leaves_tunnels_up_and_start_takes_them_over(self):
        server, conf = self.tunnel_to_peer()
        svc = pkg.start_unit(self.sb, self.unit)
        self.assertEqual(self.ctl("up", "wgc0", "-", input=conf.text)[0], 0)
        helpers = pkg.wireguard_go_pids("wgc0")
        self.assertEqual(len(helpers), 1)

        # KillMode=process: only the main process gets SIGTERM. The
        # userspace helper, in the same control group under systemd, lives on
        # and so does the tunnel.
        self.assertEqual(svc.stop(), 0)
        self.assertFalse(os.path.exists(SOCKET_PATH))
        self.assertEqual(pkg.wireguard_go_pids("wgc0"), helpers)
        self.assertEqual(self.sb.ping(server.address), 1)
        self.assertEqual(self.ctl("list")[0], 3)

        svc = pkg.start_unit(self.sb, self.unit)
        self.assertEqual(self.ctl("list"), (0, "wgc0\n", ""))
        self.assertEqual(pkg.wireguard_go_pids("wgc0"), helpers)
        self.assertEqual(self.ctl("down", "wgc0"), (0, "wgc0 is down\n", ""))
        harness.wait_for(lambda: not pkg.wireguard_go_pids("wgc0"), what="wireguard-go to exit")


class RemovalTest(PackageTestCase):
    def test_remove_takes_tunnels_down_and_purge_forgets(self):
        server, conf = self.tunnel_to_peer()
        unit = pkg.read_unit(pkg.UNIT_PATH)
        svc = pkg.start_unit(self.sb, unit)
        self.assertEqual(self.ctl("up", "wgc0", "-", input=conf.text)[0], 0)
        self.assertEqual(self.sb.ping(server.address), 1)

        pkg.dpkg(self.sb, "-r", "qorvin-linux")
        for path in (DAEMON, CTL, pkg.UNIT_PATH, pkg.POLICY_PATH):
            self.assertFalse(os.path.exists(path), path)
        self.assertNotIn("wgc0", self.sb.run(["wg", "show", "interfaces"]).stdout.split())
        self.assertFalse(os.path.exists(os.path.join(TUNNELS_DIR, "wgc0.conf")))
        self.assertTrue(os.path.isdir(TUNNELS_DIR))
        # Without systemd nothing stops the service; here the test does.
        self.assertEqual(svc.stop(), 0)

        pkg.dpkg(self.sb, "--purge", "qorvin-linux")
        self.assertFalse(os.path.exists(STATE_DIR))
        self.assertFalse(os.path.lexists(ENABLED_LINK))
        status = self.sb.run(["dpkg-query", "-W", "-f=${Status}", "qorvin-linux"], check=False)
        self.assertNotIn("installed", status.stdout.replace("not-installed", ""))
