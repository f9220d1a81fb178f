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

# The build's graph of this checkout's targets (--targets FILE); without it the
# checkout is configured once. Plants that change no CMake file are checked
# against it; those that do configure the copy.
TARGETS = None

# A product file and a test beside it, where the calls by name are planted.
PRODUCT = 'src/pcapp/library/picture.cpp'
TEST = 'src/pcapp/library/picture_test.cpp'


class LayeringCheckTest(unittest.TestCase):
    maxDiff = None

    # One copy of the sources serves every case: each puts back what it planted.
    @classmethod
    def setUpClass(cls):
        cls.targets = TARGETS
        if cls.targets is None:
            holder = tempfile.mkdtemp(prefix='kelvo-layering-graph-')
            cls.targets = os.path.join(holder, 'layering_targets.json')
            with open(cls.targets, 'w', encoding='utf-8') as f:
                import json
                json.dump(check_layering.configured_graph(ROOT), f)
        cls.graph = check_layering.read_targets(cls.targets)
        # A plain folder, not a git checkout: the check walks it.
        cls.copy = tempfile.mkdtemp(prefix='kelvo-layering-')
        # The whole checkout, so that the copy configures as the tree does.
        listed = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z'], capture_output=True, check=True,
                                text=True).stdout.split('\0')
        for path in (p for p in listed if p and os.path.isfile(os.path.join(ROOT, p))):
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

    def run_check(self, copy, configure=False):
        """The check's exit status and lines: against this checkout's graph, or
        configuring the copy itself."""
        command = [sys.executable, os.path.join(HERE, 'check_layering.py'), copy]
        if not configure:
            command += ['--targets', self.targets]
        done = subprocess.run(command, capture_output=True, text=True)
        self.assertFalse(done.stderr, done.stderr)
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
            ('an include through a macro that names a file above',
             [(PRODUCT, '#define PLANTED_HEADER "pcapp/server/endpoints.h"\n#include PLANTED_HEADER\n')],
             [f'{PRODUCT}: includes src/pcapp/server/endpoints.h, but src/pcapp/library may not use src/pcapp/server']),
            ('an include through a macro the check cannot resolve',
             [(PRODUCT, '#include PLANTED_NOWHERE\n')],
             [f'{PRODUCT}: includes through the macro PLANTED_NOWHERE, which names no file the check can see']),
        ]
        for what, planted, want in cases:
            with self.subTest(what):
                for path, text in planted:
                    self.plant(path, text)
                code, lines = self.run_check(self.copy)
                self.doCleanups()
                self.assertEqual(lines, want)
                self.assertEqual(code, 1 if want else 0)

    def test_links_as_the_build_resolves_them(self):
        # Every plant in CMake at once, and one configuring of the copy: a link
        # is seen however it is written, and what serves tests is what its
        # CMake declaration says, whatever the file's name.
        lines_of_cmake = [
            ('src/pcapp/library/CMakeLists.txt', 'target_link_libraries(kelvo_library PRIVATE kelvo_server)\n'),
            ('src/json/CMakeLists.txt', 'target_link_libraries(kelvo_json PRIVATE $<$<BOOL:ON>:kelvo_util>)\n'),
            ('src/pcapp/player/CMakeLists.txt',
             'set(planted_link kelvo_camera)\ntarget_link_libraries(kelvo_player PRIVATE ${planted_link})\n'),
            ('src/pcapp/processing/CMakeLists.txt', 'target_link_libraries(kelvo_processing PRIVATE Qt6::Qml)\n'),
            ('src/pcapp/ui/CMakeLists.txt',
             'kelvo_add_test(kelvo_ui_planted_test\n  SOURCES planted_check.cpp\n  LIBS kelvo_ui kelvo_shell)\n'
             'target_sources(kelvo_ui PRIVATE preview_driver.cpp)\n'),
            # A test's source needs no test's name to take a test edge; a
            # program's source named like a driver is the program's.
            ('src/pcapp/ui/planted_check.cpp', '#include "lfe/raw/awb.h"\n'),
            ('src/pcapp/ui/preview_driver.cpp', '#include "lfe/raw/awb.h"\n'),
        ]
        for path, text in lines_of_cmake:
            self.plant(path, text)
        code, lines = self.run_check(self.copy, configure=True)
        self.assertEqual(sorted(lines), sorted([
            'src/pcapp/library/CMakeLists.txt: kelvo_library links src/pcapp/server, '
            'but src/pcapp/library may not use src/pcapp/server',
            'src/json/CMakeLists.txt: kelvo_json links src/util, but src/json may not use src/util',
            'src/pcapp/player/CMakeLists.txt: kelvo_player links src/pcapp/camera, '
            'but src/pcapp/player may not use src/pcapp/camera',
            'src/pcapp/processing/CMakeLists.txt: kelvo_processing links Qt6::Qml, '
            'but below the views src/pcapp/processing may not use a GUI module',
            'src/pcapp/ui/CMakeLists.txt: kelvo_ui_planted_test links src/pcapp/shell, '
            'but src/pcapp/ui may not use src/pcapp/shell',
            'src/pcapp/ui/preview_driver.cpp: includes src/lfe/raw/awb.h, but src/pcapp/ui may not use src/lfe/raw',
        ]))
        self.assertEqual(code, 1)

    def test_the_table_itself(self):
        stale = {**check_layering.EDGES, ('src/pcapp/shell', 'src/kelvoservice/protocol'): 'pipe'}
        with mock.patch.object(check_layering, 'EDGES', stale):
            self.assertEqual(check_layering.check(self.copy, self.graph),
                             ['src/pcapp/shell -> src/kelvoservice/protocol is an edge of the layering check '
                              'that the tree no longer has'])
        gui = {**check_layering.GUI_BELOW_VIEWS, ('src/pcapp/server', 'Widgets'): 'planted'}
        with mock.patch.object(check_layering, 'GUI_BELOW_VIEWS', gui):
            self.assertEqual(check_layering.check(self.copy, self.graph),
                             ['src/pcapp/server -> Qt6::Widgets is a GUI link of the layering check that the tree '
                              'no longer has'])
        unused = check_layering.BY_NAME + [('function', ('src/pcapp/shell/main_window.cpp',),
                                            frozenset({'plantedNoLonger'}), 'planted')]
        with mock.patch.object(check_layering, 'BY_NAME', unused):
            self.assertEqual(check_layering.check(self.copy, self.graph),
                             ['the function "plantedNoLonger" of the calls by name for '
                              'src/pcapp/shell/main_window.cpp is called by name there no more'])
        kept = check_layering.KEPT_BY_NAME | {('src/pcapp/library/library.cpp', 'function', 'PlantedNoLonger')}
        with mock.patch.object(check_layering, 'KEPT_BY_NAME', kept):
            self.assertEqual(check_layering.check(self.copy, self.graph),
                             ['the function "PlantedNoLonger" kept by name for src/pcapp/library/library.cpp '
                              'is called by name there no more'])
        renamed = {**check_layering.LOCAL_FORMS, 'src/pcapp/ui/select_helper.cpp': {'Call': [('function', 1)]}}
        with mock.patch.object(check_layering, 'LOCAL_FORMS', renamed):
            # The names read through the helpers it lost are unread too.
            self.assertEqual(check_layering.check(self.copy, self.graph),
                             ['src/pcapp/ui/select_helper.cpp: has no Call any more, through which the check '
                              'reads names'] +
                             [f'the {kind} "{name}" of the calls by name for src/pcapp/ui/select_helper.cpp '
                              'is called by name there no more'
                              for kind, name in (('function', 'select'), ('property', 'indexInEvent'),
                                                 ('property', 'parentEventIndex'))])
        self.plant('src/util/log.cpp', '#include "pcapp/shell/main_window.h"\n')
        cycle = {**check_layering.EDGES, ('src/util', 'src/pcapp/shell'): 'window'}
        with mock.patch.object(check_layering, 'EDGES', cycle):
            problems = check_layering.check(self.copy, self.graph)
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
                        '  a->metaObject()->indexOfSignal("plantedIndexed()");\n'
                        '  a->metaObject()->indexOfSlot("SlotPlantedIndexed(int)");\n'
                        '  QObject::connect(a, "2plantedRaw()", b, "1SlotPlantedRaw()");\n'
                        '  QQmlProperty::read(a, "plantedRead");\n'
                        '  QQmlProperty planted(a, "plantedQmlProperty");\n'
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
        at = [f'{PRODUCT}:{first + n}: ' for n in range(14)]
        self.assertEqual(lines, [
            at[1] + 'the signature "plantedSignal()" by name is not on the list of calls by name for this file',
            at[2] + 'the signature "SlotPlanted(int,QString)" by name is not on the list of calls by name for this file',
            at[3] + 'the function "plantedFunction" by name is not on the list of calls by name for this file',
            at[4] + 'the property "plantedProperty" by name is not on the list of calls by name for this file',
            at[5] + 'the function "canQuit" by name is not on the list of calls by name for this file',
            at[6] + 'the item "mainPicture" by name is not on the list of calls by name for this file',
            at[7] + 'the item "EventsFlickable" by name is not on the list of calls by name for this file',
            at[8] + 'a function by a name in a variable, outside the files that pass names on',
            at[9] + 'the signature "plantedIndexed()" by name is not on the list of calls by name for this file',
            at[10] + 'the signature "SlotPlantedIndexed(int)" by name is not on the list of calls by name for this file',
            at[11] + 'the signature "plantedRaw()" by name is not on the list of calls by name for this file',
            at[11] + 'the signature "SlotPlantedRaw()" by name is not on the list of calls by name for this file',
            at[12] + 'the property "plantedRead" by name is not on the list of calls by name for this file',
            at[13] + 'the property "plantedQmlProperty" by name is not on the list of calls by name for this file',
        ])


if __name__ == '__main__':
    if '--targets' in sys.argv:
        at = sys.argv.index('--targets')
        TARGETS = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    unittest.main()
