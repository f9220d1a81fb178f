#!/usr/bin/env python3
"""The welcome tutorial of an installed, read-only copy of the program, as a new user meets it.

    installed_tutorial_test.py BUILD_DIR

Installs the build with `cmake --install` into a scratch folder (DESTDIR, so
that nothing lands outside it), takes every write permission away under it
and starts the installed kelvo for a new user in real windows (Xvfb with
openbox). The tutorial opens its picture with the processed files installed
beside it: it loads their stacks and depth map, processes nothing from raw
(which would dim the tutorial under a busy spinner for a minute), writes
nothing under the installation (the superuser could, so every file's size and
time are compared) and copies nothing into the user's folders; the X server's
screen shows the picture. Prints "N passed, N failed" last.
"""

import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_screen  # noqa: E402

BUILD = None
# Generous for a loaded machine: the stacks load in well under a second.
LIMIT = 120
PREFIX = '/usr'


def snapshot(folder):
    """Every entry under `folder` with its kind, size and modification time."""
    entries = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            status = os.lstat(path)
            entries[os.path.relpath(path, folder)] = (stat.S_IFMT(status.st_mode), status.st_size,
                                                      status.st_mtime_ns)
    return entries


def read_only(folder):
    for top, folders, files in os.walk(folder, topdown=False):
        for name in files + folders:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode & ~0o222)
    os.chmod(folder, os.stat(folder).st_mode & ~0o222)


def writable(folder):
    for top, folders, files in os.walk(folder):
        os.chmod(top, os.stat(top).st_mode | 0o200)
        for name in files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | 0o200)


class InstalledTutorialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = real_screen.missing_tools()
        if missing:
            raise unittest.SkipTest('missing: ' + ', '.join(missing))
        cls.root = tempfile.mkdtemp(prefix='kelvo-installed-')
        scratch = os.path.join(cls.root, 'install')
        env = dict(os.environ, DESTDIR=scratch)
        subprocess.run(['cmake', '--install', BUILD, '--prefix', PREFIX], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cls.installed = scratch + PREFIX
        cls.pictures = os.path.join(cls.installed, 'share', 'kelvo', 'Resources', 'lfp')
        read_only(scratch)
        cls.before = snapshot(scratch)

        env = {k: v for k, v in os.environ.items() if not k.startswith(('QT_', 'XDG_', 'DESTDIR'))}
        user = os.path.join(cls.root, 'user')
        for name, folder in [('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                             ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'runtime')]:
            env[name] = os.path.join(user, folder)
            os.makedirs(env[name], mode=0o700)
        cls.data = env['XDG_DATA_HOME']
        cls.screen = real_screen.RealScreen(env, 1600, 1000)
        cls.output = ''
        cls.shot = None
        try:
            process = subprocess.Popen([os.path.join(cls.installed, 'bin', 'kelvo'), '--log-dialogs'], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            try:
                loaded = 'Done loading cached refocus stack ' + os.path.join(cls.pictures, 'ftu_parallax.lfp')
                cls.loaded = cls.read_until(process, loaded, LIMIT)
                # A second for the player to show what it loaded.
                cls.read_until(process, '\0', 1.5)
                cls.shot = cls.screen.capture()
            finally:
                real_screen.end_process(process, wait=30)
                cls.read_until(process, '\0', 0.5)
        finally:
            cls.screen.close()
        cls.after = snapshot(scratch)

    @classmethod
    def read_until(cls, process, text, limit):
        deadline = time.monotonic() + limit
        while text not in cls.output:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([process.stdout], [], [], left)
            if not ready:
                return False
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                return text in cls.output
            cls.output += chunk.decode('utf-8', 'replace')
        return True

    @classmethod
    def tearDownClass(cls):
        writable(cls.root)
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_processed_files_are_installed_beside_the_picture(self):
        for name in ('ftu_parallax.lfp', 'ftu_parallax-stk.lfp', 'ftu_parallax-stk-lq.lfp', 'ftu_parallax-dm.lfp'):
            self.assertGreater(os.path.getsize(os.path.join(self.pictures, name)), 0, name)

    def test_the_tutorial_loads_them_and_processes_nothing(self):
        self.assertTrue(self.loaded, self.output[-4000:])
        self.assertIn('Done Loading Depth Map from ' + os.path.join(self.pictures, 'ftu_parallax-dm.lfp'), self.output)
        for text in ('Loading lightfield', 'Computing depth map', 'Saving stack', 'Cannot open the tutorial picture'):
            self.assertNotIn(text, self.output)

    def test_nothing_is_written_under_the_installation_nor_copied_for_the_user(self):
        changed = sorted(name for name in set(self.before) | set(self.after)
                         if self.before.get(name) != self.after.get(name))
        self.assertEqual(changed, [])
        self.assertFalse(os.path.exists(os.path.join(self.data, 'Kelvo', 'tutorial')))

    def test_the_screen_shows_the_tutorial_picture(self):
        self.assertIsNotNone(self.shot)
        g = self.shot.astype(np.float64).mean(axis=2)
        # The picture: somewhere on the screen a 200-pixel square of detail.
        h, w = g.shape
        detail = max(g[y:y + 200, x:x + 200].std() for y in range(0, h - 200, 100) for x in range(0, w - 200, 100))
        self.assertGreater(detail, 20)


def main():
    global BUILD
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    BUILD = os.path.abspath(sys.argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(
        InstalledTutorialTest))
    failed = len(result.failures) + len(result.errors)
    print('%d passed, %d failed' % (result.testsRun - failed - len(result.skipped), failed))
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
