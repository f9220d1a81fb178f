#!/usr/bin/env python3
"""The program kelvo as the user starts it, checked from outside.

    shell_process_test.py KELVO [DEFAULT_VERSIONS]

Each case starts kelvo offscreen with fresh home and XDG folders, reads its log
on standard output, stops it with a signal and reads what it left: the default
library's database with the sqlite3 shell, the settings file with configparser.
With DEFAULT_VERSIONS, the compiled-in versions table is checked with json.
Prints "N passed, N failed" last; exits non-zero on any failure.
"""

import configparser
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

KELVO = None
VERSIONS = None
# Generous: the sanitizer builds run several times slower on a shared machine.
LIMIT = 120


class Run:
    """One kelvo process; its standard output and error read as they come."""

    def __init__(self, env, *arguments):
        self.proc = subprocess.Popen([KELVO, '--log-dialogs', *arguments], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.output = ''

    def wait_for(self, text, limit=LIMIT):
        """True once the output holds `text`; False when it ends or the time runs out first."""
        deadline = time.monotonic() + limit
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                return False
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return text in self.output
            self.output += chunk.decode('utf-8', 'replace')
        return True

    def finish(self, limit=LIMIT):
        """Reads the rest and returns the exit status (negative: killed by that signal)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                break
            self.output += chunk.decode('utf-8', 'replace')
        try:
            return self.proc.wait(max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError('kelvo did not end:\n' + self.output)

    def messages(self):
        """The log messages, in order, without time, level and source."""
        result = []
        for line in self.output.splitlines():
            if line.startswith('[') and ':\t' in line:
                result.append(line.split(':\t', 1)[1].rsplit(' (', 1)[0])
        return result


class KelvoTest(unittest.TestCase):
    def setUp(self):
        self.roots = []
        self.runs = []
        self.fresh_environment()

    def fresh_environment(self):
        """New home and XDG folders for the runs started from now on."""
        holder = tempfile.TemporaryDirectory(prefix='kelvo-shell-')
        self.roots.append(holder)
        self.root = holder.name
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}
        for name, folder in [('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                             ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'runtime')]:
            path = os.path.join(self.root, folder)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env['QT_QPA_PLATFORM'] = 'offscreen'
        self.env['QT_QUICK_BACKEND'] = 'software'

    def tearDown(self):
        for run in self.runs:
            if run.proc.poll() is None:
                run.proc.kill()
                run.proc.wait()
        for holder in self.roots:
            holder.cleanup()

    def start(self, *arguments):
        run = Run(self.env, *arguments)
        self.runs.append(run)
        return run

    def settings_path(self):
        return os.path.join(self.env['XDG_CONFIG_HOME'], 'Kelvo, Inc.', 'Kelvo.conf')

    def settings(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(self.settings_path(), encoding='utf-8')
        return parser

    def started(self, run):
        """Waits until the main view has run its first-time check (it writes the group Ftu)."""
        self.assertTrue(run.wait_for('Starting application Part 2'), run.output)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if self.settings().has_section('Ftu'):
                return
            self.assertIsNone(run.proc.poll(), run.output)
            run.wait_for('\0', 0.05)
        self.fail('no first-time check:\n' + run.output)

    def test_a_start_runs_and_a_signal_quits_through_the_normal_shut_down(self):
        for number, name in [(signal.SIGTERM, 'SIGTERM'), (signal.SIGINT, 'SIGINT')]:
            with self.subTest(name):
                self.fresh_environment()
                run = self.start()
                self.started(run)
                run.proc.send_signal(number)
                self.assertEqual(run.finish(), 0, run.output)
                messages = run.messages()
                self.assertEqual(messages[0], 'Starting Kelvo Desktop Application version 2.0.1 (130118.4280)')
                self.assertRegex(messages[1], r'^Using \d+ workers and \d+ threads\. Available Memory = 2759196672$')
                infos = [m for m in messages if m.startswith(('Starting', 'The application'))]
                self.assertEqual(infos, ['Starting Kelvo Desktop Application version 2.0.1 (130118.4280)',
                                         'Starting application Part 1', 'Starting application Part 2',
                                         'The application is shutting down.'])
                database = os.path.join(self.env['XDG_DATA_HOME'], 'Kelvo', 'library.db')
                version = subprocess.run(['sqlite3', database, 'SELECT version FROM schema_version;'],
                                         capture_output=True, text=True, check=True).stdout.strip()
                # A new library is written as version 22 and takes step 23 at its next opening.
                self.assertEqual(version, '22')
                settings = self.settings()
                self.assertTrue(settings.get('MainWindow', 'geometry').startswith('@ByteArray('))
                self.assertTrue(settings.get('MainWindow', 'windowState').startswith('@ByteArray('))
                self.assertEqual(settings.get('MainWindow', 'thumbnailSize'), '40')
                self.assertEqual(settings.get('Ftu', 'filtersPanelViewCount'), '1')
                self.assertEqual(settings.get('Ftu', 'welcomeTutorialViewCount'), '1')
                self.assertIn('Kelvo Library', settings.get('LibraryPath', 'path'))

    def test_stored_window_settings_survive_a_run(self):
        os.makedirs(os.path.dirname(self.settings_path()))
        with open(self.settings_path(), 'w', encoding='utf-8') as f:
            f.write('[MainWindow]\nthumbnailSize=120\n[Ftu]\nfiltersPanelViewCount=2\n')
        run = self.start()
        self.assertTrue(run.wait_for('Starting application Part 2'), run.output)
        deadline = time.monotonic() + LIMIT
        while self.settings().get('Ftu', 'filtersPanelViewCount', fallback='') != '3':
            self.assertLess(time.monotonic(), deadline, run.output)
            run.wait_for('\0', 0.05)
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.finish(), 0, run.output)
        self.assertEqual(self.settings().get('MainWindow', 'thumbnailSize'), '120')

    def test_a_second_start_stands_down_and_a_killed_first_leaves_no_lock(self):
        first = self.start()
        self.started(first)
        second = self.start()
        self.assertEqual(second.finish(30), 0, second.output)
        self.assertNotIn('Starting application Part 1', second.output)
        self.assertIn('Starting Kelvo Desktop Application', second.output)
        self.assertIsNone(first.proc.poll())
        first.proc.kill()
        first.finish()
        third = self.start()
        self.assertTrue(third.wait_for('Starting application Part 2'), third.output)
        third.proc.send_signal(signal.SIGTERM)
        self.assertEqual(third.finish(), 0, third.output)

    def test_a_library_that_is_gone_is_reported_and_the_library_selection_waits(self):
        os.makedirs(os.path.dirname(self.settings_path()))
        gone = os.path.join(self.root, 'gone')
        listing = json.dumps({'kelvo_libraries': [{'name': gone, 'path': gone, 'current': True}]})
        with open(self.settings_path(), 'w', encoding='utf-8') as f:
            f.write('[LibraryPath]\npath="%s"\n' % listing.replace('\\', '\\\\').replace('"', '\\"'))
        run = self.start()
        message = ('Message box (critical) "Library Directory": "The default Kelvo Library cannot be found.'
                   '\\n\\nPlease choose another Kelvo Library." answered Ok')
        self.assertTrue(run.wait_for(message), run.output)
        # The selection runs its own loop until the user chooses or quits.
        time.sleep(1)
        self.assertIsNone(run.proc.poll(), run.output)
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.finish(), 0, run.output)
        self.assertNotIn('Starting application Part 2', run.output)

    @unittest.skipIf(VERSIONS is None and len(sys.argv) < 3, 'no versions table given')
    def test_the_compiled_versions_table_is_one_line_of_eleven_entries_in_order(self):
        with open(VERSIONS, encoding='utf-8') as f:
            text = f.read()
        self.assertEqual(text.count('\n'), 1 if text.endswith('\n') else 0)
        pairs = json.loads(text, object_pairs_hook=lambda members: members)
        self.assertEqual([name for name, _ in pairs], ['desktop_versions'])
        entries = pairs[0][1]
        self.assertEqual([[name for name, _ in entry] for entry in entries],
                         [['version', 'camera_versions', 'current']] * 11)
        table = [tuple(value for _, value in entry) for entry in entries]
        old = ['1.0a60', '1.0a68', '1.0a119', '1.0a122']
        mid = ['1.0a68', '1.0a119', '1.0a122', '1.0a127', '1.0a137']
        self.assertEqual(table, [
            ('1.0.0', old, False), ('1.0.1', old, False), ('1.1.0', old, False), ('1.1.1', old, False),
            ('1.1.2', ['1.0a68', '1.0a119', '1.0a122'], False), ('1.1.3', mid, False), ('1.1.4', mid, False),
            ('1.1.5', ['1.0.2', '1.0.3', '1.1'], False), ('1.1.6', ['1.0.3', '1.1', '1.1.1'], True),
            ('2.0.0', ['1.1.1'], True), ('2.0.1', ['1.1.1'], True)])


def main():
    global KELVO, VERSIONS
    KELVO = sys.argv[1]
    VERSIONS = sys.argv[2] if len(sys.argv) > 2 else None
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(KelvoTest))
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print('%d passed, %d failed, %d skipped' % (result.testsRun - failed - skipped, failed, skipped))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
