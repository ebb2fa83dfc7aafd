#!/usr/bin/python3
"""Runs one black-box test module in private mount and network namespaces.

    run.py TEST_FILE [TestClass | TestClass.test_name ...]

As root, the launcher re-runs itself under
`unshare --mount --net --propagation private`, brings `lo` up there and runs
the module's unittest suite; it prints a closing line "NAME: N passed,
N failed, N skipped" and exits non-zero when anything failed. The outer
process is a child subreaper: whatever a crashed test left behind comes back
to it and is killed before it exits.
"""

import importlib.util
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

INSIDE = "--inside-namespaces"


def outer(argv):
    if len(argv) < 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("run.py: the black-box tests need root: they create namespaces, mounts "
              "and network devices", file=sys.stderr)
        return 1
    harness.become_subreaper()
    cmd = ["unshare", "--mount", "--net", "--propagation", "private", "--",
           sys.executable, os.path.abspath(__file__), INSIDE] + argv
    env = dict(os.environ)
    env[harness.HOST_PID_ENV] = str(os.getpid())
    child = subprocess.Popen(cmd, env=env)

    def forward(sig, _frame):
        child.send_signal(sig)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    rc = child.wait()
    left = harness.kill_descendants()
    if left:
        print("run.py: could not kill %s" % left, file=sys.stderr)
    return rc if rc >= 0 else 128 - rc


class _Result(unittest.TextTestResult):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1


def inside(argv):
    harness.require_isolated()
    harness.prctl(harness.PR_SET_PDEATHSIG, signal.SIGKILL)
    harness.become_subreaper()
    # Load tests open many connections at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    path = os.path.abspath(argv[0])
    name = os.path.splitext(os.path.basename(path))[0]
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    loader = unittest.defaultTestLoader
    if len(argv) > 1:
        suite = unittest.TestSuite(loader.loadTestsFromName(n, module) for n in argv[1:])
    else:
        suite = loader.loadTestsFromModule(module)
    t0 = time.monotonic()
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2,
                                     resultclass=_Result).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    print("%s took %.1fs" % (name, time.monotonic() - t0))
    print("%s: %d passed, %d failed, %d skipped" % (name, result.passed, failed,
                                                     len(result.skipped)))
    sys.stdout.flush()
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == INSIDE:
        sys.exit(inside(sys.argv[2:]))
    sys.exit(outer(sys.argv[1:]))
