#!/usr/bin/env python3
"""The layering check against a copy of this checkout's sources with faults planted in it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_layering  # noqa: E402

# A product file and a test beside it, where the calls by name are planted.
PRODUCT = 'src/pcapp/library/picture.cpp'
TEST = 'src/pcapp/library/picture_test.cpp'


class LayeringCheckTest(unittest.TestCase):
    # One copy of the sources serves every case: each puts back what it planted.
    @classmethod
    def setUpClass(cls):
        # A plain folder, not a git checkout: the check walks it.
        cls.copy = tempfile.mkdtemp(prefix='kelvo-layering-')
        for path in check_layering.tracked_files(ROOT):
            os.makedirs(os.path.join(cls.copy, os.path.dirname(path)), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, path), os.path.join(cls.copy, path))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.copy)

    @staticmethod
    def write(full, text):
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)

    def plant(self, path, text):
        """Appends text to the file until the case ends; the number of the
        first line it takes."""
        full = os.path.join(self.copy, path)
        if os.path.exists(full):
            with open(full, encoding='utf-8') as f:
                before = f.read()
            self.addCleanup(self.write, full, before)
        else:
            before = ''
            os.makedirs(os.path.dirname(full), exist_ok=True)
            self.addCleanup(os.remove, full)
        with open(full, 'a', encoding='utf-8') as f:
            f.write(text)
        return before.count('\n') + 1

    @staticmethod
    def run_check(copy):
        done = subprocess.run([sys.executable, os.path.join(HERE, 'check_layering.py'), copy],
                              capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()

    def test_edges_between_folders(self):
        cases = [
            ('nothing planted', [], []),
            ('an engine header reaching up into refocusing',
             [('src/lfe/foundation/image.h', '#include "lfe/refocus/refocus_common.h"\n')],
             ['src/lfe/foundation/image.h: includes src/lfe/refocus/refocus_common.h, '
              'but src/lfe/foundation may not use src/lfe/refocus']),
            ('the log including the platform layer, relative to its folder',
             [('src/util/log.cpp', '#include "../platform/system_error.h"\n')],
             ['src/util/log.cpp: includes src/platform/system_error.h, but src/util may not use src/platform']),
            ('a step down that skips no layer but is no edge of the design',
             [('src/pcapp/player/player.cpp', '#include "pcapp/library/picture.h"\n')],
             ['src/pcapp/player/player.cpp: includes src/pcapp/library/picture.h, '
              'but src/pcapp/player may not use src/pcapp/library']),
            ('the camera link itself reaching for the emulator its tests use',
             [('src/pcapp/camera/camera.cpp', '#include "kelvoservice/emulator/camera_emulator.h"\n')],
             ['src/pcapp/camera/camera.cpp: includes src/kelvoservice/emulator/camera_emulator.h, '
              'but src/pcapp/camera may not use src/kelvoservice']),
            ('a test of the camera link using the emulator',
             [('src/pcapp/camera/camera_test.cpp', '#include "kelvoservice/emulator/camera_emulator.h"\n')], []),
            ('a folder not listed',
             [('src/pcapp/export/exporter.cpp', '#include "pcapp/library/library.h"\n')],
             ['src/pcapp/export/exporter.cpp: its folder is not listed in the layering check']),
            ('the library linking the web services',
             [('src/pcapp/library/CMakeLists.txt', 'target_link_libraries(kelvo_library PRIVATE kelvo_server)\n')],
             ['src/pcapp/library/CMakeLists.txt: kelvo_library links src/pcapp/server, '
              'but src/pcapp/library may not use src/pcapp/server']),
            ("a test program of the views linking the shell",
             [('src/pcapp/ui/CMakeLists.txt',
               'kelvo_add_test(kelvo_ui_planted_test\n  SOURCES planted_test.cpp\n  LIBS kelvo_ui kelvo_shell)\n')],
             ['src/pcapp/ui/CMakeLists.txt: kelvo_ui_planted_test links src/pcapp/shell, '
              'but src/pcapp/ui may not use src/pcapp/shell']),
        ]
        for what, planted, want in cases:
            with self.subTest(what):
                for path, text in planted:
                    self.plant(path, text)
                code, lines = self.run_check(self.copy)
                self.doCleanups()
                self.assertEqual(lines, want)
                self.assertEqual(code, 1 if want else 0)

    def test_the_table_itself(self):
        stale = {**check_layering.EDGES, ('src/pcapp/shell', 'src/kelvoservice/protocol'): 'pipe'}
        with mock.patch.object(check_layering, 'EDGES', stale):
            self.assertEqual(check_layering.check(self.copy),
                             ['src/pcapp/shell -> src/kelvoservice/protocol is an edge of the layering check '
                              'that the tree no longer has'])
        renamed = {**check_layering.LOCAL_FORMS, 'src/pcapp/ui/select_helper.cpp': {'Call': [('function', 1)]}}
        with mock.patch.object(check_layering, 'LOCAL_FORMS', renamed):
            self.assertEqual(check_layering.check(self.copy),
                             ['src/pcapp/ui/select_helper.cpp: has no Call any more, through which the check '
                              'reads names'])
        self.plant('src/util/log.cpp', '#include "pcapp/shell/main_window.h"\n')
        cycle = {**check_layering.EDGES, ('src/util', 'src/pcapp/shell'): 'window'}
        with mock.patch.object(check_layering, 'EDGES', cycle):
            problems = check_layering.check(self.copy)
        self.assertEqual(len(problems), 1)
        self.assertRegex(problems[0], r'^the edges of the layering check form a cycle: .*'
                                      r'src/util -> src/pcapp/shell -> ')

    def test_calls_by_name(self):
        off_the_list = ('void Planted(QObject* a, QObject* b, const char* name) {\n'
                        '  QObject::connect(a, SIGNAL(plantedSignal()),\n'
                        '                   b, SLOT(SlotPlanted(int, QString)));\n'
                        '  QMetaObject::invokeMethod(a, "plantedFunction", Qt::DirectConnection);\n'
                        '  a->setProperty("plantedProperty", 1);\n'
                        '  CallQml(a, "canQuit");\n'
                        '  a->findChild<QObject*>("mainPicture");\n'
                        '  SceneQuery::FindByName(a, QStringLiteral("EventsFlickable"));\n'
                        '  QMetaObject::invokeMethod(a, name);\n'
                        '}\n')
        harmless = ('// A comment may say SLOT(SlotPlanted()) or CallQml(a, "canQuit").\n'
                    'void Typed(QObject* a) {\n'
                    '  QMetaObject::invokeMethod(a, [] {}, Qt::QueuedConnection);\n'
                    '  a->findChild<QObject*>();\n'
                    '}\n')
        first = self.plant(PRODUCT, off_the_list)
        self.plant(TEST, off_the_list)
        self.plant('src/pcapp/library/library.cpp', harmless)
        code, lines = self.run_check(self.copy)
        self.assertEqual(code, 1)
        at = [f'{PRODUCT}:{first + n}: ' for n in range(9)]
        self.assertEqual(lines, [
            at[1] + 'the signature "plantedSignal()" by name is not on the list of calls by name for this file',
            at[2] + 'the signature "SlotPlanted(int,QString)" by name is not on the list of calls by name for this file',
            at[3] + 'the function "plantedFunction" by name is not on the list of calls by name for this file',
            at[4] + 'the property "plantedProperty" by name is not on the list of calls by name for this file',
            at[5] + 'the function "canQuit" by name is not on the list of calls by name for this file',
            at[6] + 'the item "mainPicture" by name is not on the list of calls by name for this file',
            at[7] + 'the item "EventsFlickable" by name is not on the list of calls by name for this file',
            at[8] + 'a function by a name in a variable, outside the files that pass names on',
        ])


if __name__ == '__main__':
    unittest.main()
