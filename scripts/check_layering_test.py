#!/usr/bin/env python3
"""The layering check against a copy of this checkout's sources with faults planted in it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_layering  # noqa: E402


class LayeringCheckTest(unittest.TestCase):
    def copy_of_sources(self):
        # A plain folder, not a git checkout: the check walks it.
        copy = tempfile.mkdtemp(prefix='kelvo-layering-')
        self.addCleanup(shutil.rmtree, copy)
        for path in check_layering.tracked_sources(ROOT):
            os.makedirs(os.path.join(copy, os.path.dirname(path)), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, path), os.path.join(copy, path))
        return copy

    @staticmethod
    def plant(copy, path, includes):
        full = os.path.join(copy, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'a', encoding='utf-8') as f:
            f.write(''.join(f'#include "{name}"\n' for name in includes))

    @staticmethod
    def run_check(copy):
        done = subprocess.run([sys.executable, os.path.join(HERE, 'check_layering.py'), copy],
                              capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()

    def test_faults_fail_the_check_and_name_the_offence(self):
        cases = [
            ('nothing planted', [], []),
            ('an engine header reaching up into refocusing',
             [('src/lfe/foundation/image.h', ['lfe/refocus/refocus_common.h'])],
             ['src/lfe/foundation/image.h: includes src/lfe/refocus/refocus_common.h, '
              'but src/lfe/foundation may not use src/lfe/refocus']),
            ('the log including the platform layer, relative to its folder',
             [('src/util/log.cpp', ['../platform/system_error.h'])],
             ['src/util/log.cpp: includes src/platform/system_error.h, but src/util may not use src/platform']),
            ('two views of the shell that include each other',
             [('src/pcapp/ui/picture_view.h', ['pcapp/player/player.h']),
              ('src/pcapp/player/player.h', ['pcapp/ui/picture_view.h'])],
             ['the folders include each other in a cycle: src/pcapp/player -> src/pcapp/ui -> src/pcapp/player']),
            ('the camera link itself reaching for the emulator its tests use',
             [('src/pcapp/camera/camera.cpp', ['kelvoservice/emulator/camera_emulator.h'])],
             ['src/pcapp/camera/camera.cpp: includes src/kelvoservice/emulator/camera_emulator.h, '
              'but src/pcapp/camera may not use src/kelvoservice']),
            ('a folder without a row',
             [('src/pcapp/export/exporter.cpp', ['pcapp/library/library.h'])],
             ['src/pcapp/export/exporter.cpp: its folder has no row in the layering table']),
        ]
        for what, planted, want in cases:
            with self.subTest(what):
                copy = self.copy_of_sources()
                for path, includes in planted:
                    self.plant(copy, path, includes)
                code, lines = self.run_check(copy)
                self.assertEqual(lines, want)
                self.assertEqual(code, 1 if want else 0)


if __name__ == '__main__':
    unittest.main()
