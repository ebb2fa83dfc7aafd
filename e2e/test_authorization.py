"""Who may change tunnels: root at once, other users through a real polkit
(private dbus-daemon and polkitd, real pkcheck and peer credentials)."""

import unittest

import harness

DOWN = {"op": "down", "name": "wgx"}


class AuthorizationTest(harness.SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.sb.start_polkit(allowed_user="qtallowed")
        self.sb.start_daemon()

    def test_root_needs_no_pkcheck(self):
        self.sb.remove_tool("pkcheck")
        self.assertEqual(self.sb.call(DOWN), {"ok": True})

    def test_allowed_and_refused_users(self):
        self.assertEqual(self.sb.call(DOWN, user=self.sb.allowed), {"ok": True})
        refused = self.sb.call(DOWN, user=self.sb.denied)
        self.assertFalse(refused["ok"])
        # The reason is the first line of what pkcheck wrote.
        self.assertRegex(refused["error"], r"^not authorized: \S")
        self.assertNotIn("\n", refused["error"])

    def test_refusal_comes_before_the_name_test(self):
        reply = self.sb.call({"op": "down", "name": "bad name"}, user=self.sb.denied)
        self.assertTrue(reply["error"].startswith("not authorized: "), reply)
        reply = self.sb.call({"op": "down", "name": "bad name"}, user=self.sb.allowed)
        self.assertEqual(reply, {"ok": False, "error": "invalid tunnel name"})

    def test_up_is_authorized_too(self):
        reply = self.sb.call({"op": "up", "name": "wgx", "config": ""}, user=self.sb.denied)
        self.assertTrue(reply["error"].startswith("not authorized: "), reply)
        reply = self.sb.call({"op": "up", "name": "wgx", "config": ""}, user=self.sb.allowed)
        self.assertEqual(reply["error"], "config: missing [Interface] or [Peer]")

    def test_pkcheck_missing_refuses_every_non_root_caller(self):
        self.sb.remove_tool("pkcheck")
        self.assertEqual(self.sb.call(DOWN, user=self.sb.allowed),
                         {"ok": False,
                          "error": 'not authorized: exec: "pkcheck": executable file not found in $PATH'})

    def test_caller_gone_before_its_stat_file_is_read(self):
        c = self.sb.connect(user=self.sb.allowed, vanish=True)
        c.send(b'{"op":"down","name":"wgx"}\n')
        c.shutdown()
        reply = c.read_all()
        c.close()
        self.assertEqual(reply, ('{"ok":false,"error":"cannot identify caller: open /proc/%d/stat: '
                                 'no such file or directory"}\n' % c.pid).encode())

    def test_command_name_with_closing_parenthesis(self):
        reply = self.sb.call(DOWN, user=self.sb.allowed, comm="a) b ) c")
        self.assertEqual(reply, {"ok": True})

    def test_silent_failing_pkcheck(self):
        self.sb.fake_tool("pkcheck", "exit 3")
        self.assertEqual(self.sb.call(DOWN, user=self.sb.allowed),
                         {"ok": False, "error": "not authorized: exit status 3"})

    def test_pkcheck_sees_caller_by_pid_start_time_and_uid(self):
        self.sb.spy_tool("pkcheck")
        c = self.sb.connect(user=self.sb.allowed)
        start = harness.process_start_time(c.pid)
        c.send(b'{"op":"down","name":"wgx"}\n')
        c.shutdown()
        self.assertEqual(c.read_all(), b'{"ok":true}\n')
        c.close()
        self.assertEqual(self.sb.tool_calls("pkcheck"),
                         [["--action-id", "marrowfin.connect.control", "--process",
                           "%d,%d,%d" % (c.pid, start, self.sb.allowed.uid),
                           "--allow-user-interaction"]])


if __name__ == "__main__":
    unittest.main()
