#!/usr/bin/env python3
"""The whole application tried as a new user would, judged from outside.

    new_user_test.py DRIVER GENERATE_PY LOOPBACK_SERVER_PY [TEST...]

DRIVER is the program with a scripted user inside (new_user_driver.cpp). The
test makes fresh home and XDG folders, a settings file with pro mode on and
every web address on a loopback server, three synthetic pictures in an
import folder (one as its .raw and .json, two as picture files), and in a
folder of its own a picture whose .raw is cut short. The first start creates
the default library, plays and closes the welcome tutorial, imports the
folder, opens the two-plane picture, refocuses on its back and front plane by
five clicks, processes it for perspective shift, drags the viewpoint, opens
the info and filters panels, makes the window as small as it goes and opens
the info panel there, opens the delete confirmation and cancels it, clicks
the picture (watched on the X screen) and goes back, double-clicks the
thumbnails in quick succession and leaves the picture view by Escape, imports the cut picture and opens it, exports the two-plane
picture as a JPEG from the thumbnail's menu, and quits from the menu. The
second start on the same folders finds everything as it was. The driver
reports what it saw and grabs the window; this script checks the grabs with
numpy, the library with the sqlite3 shell and the export with djpeg, and
prints each step's time; any warning of the QML engine in either start fails
it.

Both starts run in real windows, on an X server (Xvfb, SCREEN) under openbox,
with the hardware scene graph as a user's program has it. Where a step asks
(ScreenRequests), this script reads the X server's own screen: the moves of
the picture and the delete confirmation are captured and held against Qt's
own rendering of the scene, and the five clicks go in through the X server
and are watched on its screen (their figures are printed; `scripts/bench-click
--screen` prints them alone). A step of the driver that wants a capture uses
CaptureScreen (new_user_driver.cpp); its PNG lands in the run's folder, which
KELVO_KEEP_RUNS keeps.

A second scenario runs in real windows too: a quit from the menu while a
folder import is under way, and a start at once after it, whose window must
appear before the pictures left unprocessed are processed; and a quit while a
large import writes its first pictures, which ends at once, with a start made
as it begins that opens the library.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_screen  # noqa: E402

DRIVER = GENERATE = SERVER = None
# Each start must end by itself well within this: beyond the longest wait
# of a step of the driver (180 s, on the program's own work), so that a step
# that runs out of time still reports which it was. A first start took 90 s
# on two cores each shared with four other busy threads.
LIMIT = 480
PICTURE = 'planes'
# The picture whose raw image is cut short (imported from a folder of its own).
CUT = 'cut'
# The front plane (lambda -2) covers the left half of the two-plane picture,
# the back plane (lambda 3) everything else.
FRONT_LAMBDA, BACK_LAMBDA = -2.0, 3.0
# How much the front half's share of the sharpness must rise from the back
# click to the front click (shares run 0..1).
SHARE_MARGIN = 0.15
# The X server's screen of the main scenario.
SCREEN = (1920, 1080)
# The side of the pictures of the main scenario. KELVO_CLICK_SIDE gives the
# two-plane picture another one (3280 for the camera's full sensor), and
# KELVO_CLICKS_ONLY ends the first start after the five watched clicks and
# skips the second: what `scripts/bench-click --screen` measures.
SIDE = 480


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    assert parts[0] == b'P6', path
    width, height = int(parts[1]), int(parts[2])
    pixels = np.frombuffer(parts[4][:width * height * 3], dtype=np.uint8)
    return pixels.reshape(height, width, 3)


def djpeg(path):
    out = subprocess.run(['djpeg', '-pnm', path], check=True, capture_output=True).stdout
    parts = out.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    if parts[0] == b'P5':
        return np.frombuffer(parts[4][:width * height], dtype=np.uint8).reshape(height, width)
    return np.frombuffer(parts[4][:width * height * 3], dtype=np.uint8).reshape(height, width, 3)


def grey(image):
    image = image.astype(np.float64)
    return image if image.ndim == 2 else image @ np.array([0.299, 0.587, 0.114])


def crop(image, rect, inset=0.0):
    x, y, w, h = rect
    dx, dy = int(w * inset), int(h * inset)
    return image[y + dy:y + h - dy, x + dx:x + w - dx]


def laplacian_variance(g):
    lap = -4 * g[1:-1, 1:-1] + g[:-2, 1:-1] + g[2:, 1:-1] + g[1:-1, :-2] + g[1:-1, 2:]
    return float(lap.var())


def halves(g):
    """The sharpness of the front (left) and back (right) region, leaving a
    band around the seam, where either plane may show."""
    w = g.shape[1]
    return laplacian_variance(g[:, :int(w * 0.42)]), laplacian_variance(g[:, int(w * 0.58):])


def coarse(g, k=3):
    """Means of k x k blocks: sharpness at the scale of the texture, without
    the pixel-scale grain of the disks that a refocused render keeps."""
    h, w = g.shape[0] - g.shape[0] % k, g.shape[1] - g.shape[1] % k
    return g[:h, :w].reshape(h // k, k, w // k, k).mean(axis=(1, 3))


def front_share(g):
    front, back = halves(g)
    return front / (front + back)


def horizontal_shift(a, b, limit=30):
    """The shift of b against a along x (pixels) that maximises the normalised
    cross-correlation of their mean-free column-wise gradients."""
    ga = np.diff(a, axis=1)
    gb = np.diff(b, axis=1)
    best, best_shift = -2.0, 0
    for s in range(-limit, limit + 1):
        if s >= 0:
            pa, pb = ga[:, s:], gb[:, :gb.shape[1] - s]
        else:
            pa, pb = ga[:, :s], gb[:, -s:]
        pa = pa - pa.mean()
        pb = pb - pb.mean()
        c = float((pa * pb).sum() / (np.sqrt((pa * pa).sum() * (pb * pb).sum()) + 1e-12))
        if c > best:
            best, best_shift = c, s
    return best_shift


def click_figures(run):
    """For each watched click of a run, in milliseconds after its release:
    the first visible change in the player, the crosshair's first frame and
    the time from which the picture no longer changes (None when not seen)."""
    figures = {}
    for name in run.report.get('clicks', []):
        with open(os.path.join(run.out, name + '.json'), encoding='utf-8') as f:
            watch = json.load(f)
        released = watch['released']
        after = [i for i, t in enumerate(watch['times']) if t >= released]

        def first(values, least=20):
            return next((watch['times'][i] - released for i in after if values[i] >= least), None)

        changed = first(watch['changed'])
        # Settled from the first frame on which every later one differs from
        # the last in no more than 0.2 % of the pixels.
        settled = None
        still = [u <= 0.002 * watch['pixels'] for u in watch['unsettled']]
        if changed is not None:
            for i in after:
                if all(still[i:]):
                    settled = max(watch['times'][i] - released, changed)
                    break
        figures[name] = {'change': changed, 'crosshair': first(watch['crosshairBox']), 'settled': settled,
                         'frames': len(watch['times'])}
    return figures


# The design's timeline of a click, from the release: the click timer, then
# the crosshair at once; the lambda's animation ends 1000 ms after the timer.
DESIGN_MS = {'change': 300, 'crosshair': 300, 'settled': 1300}


def print_click_figures(figures):
    """The figures, each beside its ratio to the design's time."""
    for key, title in (('change', 'first visible change'), ('crosshair', 'crosshair first frame'),
                       ('settled', 'picture settled')):
        values = [f[key] for f in figures.values() if f[key] is not None]
        if values:
            median = float(np.median(values))
            print('click %-22s min %4.0f  median %4.0f  max %4.0f ms (%d clicks), median %.2f x the design\'s %d ms' % (
                title, min(values), median, max(values), len(values), median / DESIGN_MS[key], DESIGN_MS[key]))
    frames = [f['frames'] for f in figures.values()]
    print('click screen frames per watch: %s' % frames)


class ScreenRequests:
    """Answers a driver's requests for the X server's own screen (see
    new_user_driver.cpp): "capture NAME" with OUT/NAME.png, the whole screen;
    "watch NAME X Y W H CX CY MS" with OUT/NAME.started once the rectangle's
    first frame is read, then a click at CX CY through the X server, then
    frames of the rectangle as fast as they come for MS milliseconds after the
    release, judged against that first frame and the last one (the
    crosshair's inner square covers a box of CROSS_BOX pixels around the
    click), into OUT/NAME.json, with NAME-before.png, NAME-crosshair.png and
    NAME-after.png of the rectangle."""

    CROSS_BOX = 70
    # Around the outer square of the crosshair, left out of the picture's
    # settling.
    OUTER_BOX = 180
    # A pixel has changed when one of its channels moved by more than this.
    CHANGED = 8

    def __init__(self, screen, out):
        self.screen = screen
        self.out = out

    def answer(self, line):
        words = line.split()
        if words[0] == 'capture':
            self.capture(words[1])
        elif words[0] == 'watch':
            self.watch(words[1], [int(w) for w in words[2:6]], [int(w) for w in words[6:8]], int(words[8]))

    def publish(self, name, image):
        """Writes a PNG under its final name only once it is whole."""
        hidden = os.path.join(self.out, '.' + name)
        real_screen.save_png(image, hidden)
        os.replace(hidden, os.path.join(self.out, name))

    def capture(self, name):
        self.publish(name + '.png', self.screen.capture())

    def watch(self, name, rect, click, ms):
        x, y, w, h = rect
        cx, cy = click[0] - x, click[1] - y

        def box(image, half):
            return image[max(0, cy - half):cy + half, max(0, cx - half):cx + half]

        first = self.screen.capture(rect).astype(np.int16)
        open(os.path.join(self.out, name + '.started'), 'w').close()
        released = self.screen.click(*click) * 1000
        times, cross, anywhere, frames = [], [], [], []
        crosshair = None
        end = released + ms
        while time.time() * 1000 < end:
            at = time.time() * 1000
            frame = self.screen.capture(rect)
            changed = np.abs(frame.astype(np.int16) - first).max(axis=2) > self.CHANGED
            times.append(at)
            cross.append(int(box(changed, self.CROSS_BOX // 2).sum()))
            anywhere.append(int(changed.sum()))
            if crosshair is None and cross[-1] > 0:
                crosshair = frame
            # Half resolution is enough to see the picture still changing.
            frames.append(frame[::2, ::2].astype(np.int16))
        last = frames[-1]
        keep = np.ones(last.shape[:2], dtype=bool)
        half = self.OUTER_BOX // 2
        keep[max(0, (cy - half) // 2):(cy + half) // 2, max(0, (cx - half) // 2):(cx + half) // 2] = False
        unsettled = [int(((np.abs(f - last).max(axis=2) > self.CHANGED) & keep).sum()) for f in frames]
        self.publish(name + '-before.png', first.astype(np.uint8))
        if crosshair is not None:
            self.publish(name + '-crosshair.png', crosshair)
        self.publish(name + '-after.png', self.screen.capture(rect))
        result = {'released': released, 'times': times, 'crosshairBox': cross, 'changed': anywhere,
                  'unsettled': unsettled, 'pixels': int(keep.sum())}
        hidden = os.path.join(self.out, '.' + name + '.json')
        with open(hidden, 'w', encoding='utf-8') as f:
            json.dump(result, f)
        os.replace(hidden, os.path.join(self.out, name + '.json'))


class Start:
    """One start of the driver; its output is kept for the failure messages.
    With a real screen, the driver runs in its windows and its requests for
    the screen are answered as they come."""

    def __init__(self, env, out, *arguments, screen=None):
        self.out = out
        self.begun = time.monotonic()
        self.begun_epoch_ms = time.time() * 1000
        os.makedirs(out, exist_ok=True)
        prefix = os.environ.get('KELVO_DRIVER_PREFIX', '').split()
        if screen:
            arguments = (*arguments, '--real-screen')
        self.proc = subprocess.Popen([*prefix, DRIVER, '--out', out, '--picture', PICTURE, *arguments], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        killer = threading.Timer(LIMIT, self.proc.kill)
        killer.start()
        requests = ScreenRequests(screen, out) if screen else None
        lines = []
        for raw in self.proc.stdout:
            line = raw.decode('utf-8', 'replace')
            if requests and line.startswith('@@screen '):
                requests.answer(line[len('@@screen '):])
            else:
                lines.append(line)
        self.proc.wait()
        killer.cancel()
        self.output = ''.join(lines)
        self.seconds = time.monotonic() - self.begun
        with open(os.path.join(out, 'output.log'), 'w', encoding='utf-8') as f:
            f.write(self.output)
        self.status = self.proc.returncode
        try:
            with open(os.path.join(out, 'report.json'), encoding='utf-8') as f:
                self.report = json.load(f)
        except (OSError, ValueError):
            self.report = {}

    def step_ms(self, name):
        for step in self.report.get('steps', []):
            if step['name'] == name:
                return step['ms']
        return None

    def at_ms(self, name):
        for step in self.report.get('steps', []):
            if step['name'] == name:
                return step['at']
        return None

    def since_start_ms(self, name):
        """When the step ended, in milliseconds after the process started
        (a step's "at" is taken as it ends)."""
        for step in self.report.get('steps', []):
            if step['name'] == name:
                return self.report['scriptStartEpochMs'] + step['at'] - self.begun_epoch_ms
        return None

    def quit_seconds(self):
        """From the Exit of the menu to the end of the process."""
        ended = self.since_start_ms('export written')
        return None if ended is None else self.seconds - ended / 1000

    def log_lines(self, *parts):
        """How many lines of the output hold every one of the parts."""
        return sum(all(part in line for part in parts) for line in self.output.splitlines())

    def grab(self, name):
        return read_ppm(os.path.join(self.out, name + '.ppm'))

    def png(self, name):
        from PIL import Image
        return np.asarray(Image.open(os.path.join(self.out, name + '.png')).convert('RGB'))

    def screen(self, name):
        """The X screen captured at step NAME, cut to the main window."""
        x, y, w, h = self.report['screens'][name]['window']
        return self.png(name)[y:y + h, x:x + w]

    def player(self, name):
        entry = self.report[name]
        return grey(crop(self.grab(name), entry['player'], 0.04)), entry

    def describe(self):
        return 'status %s after %.1f s\nreport: %s\noutput (last 4000):\n%s' % (
            self.status, self.seconds, json.dumps(self.report, indent=1)[:6000], self.output[-4000:])


def sql(database, query):
    return subprocess.run(['sqlite3', '-separator', '|', database, query], capture_output=True, text=True,
                          check=True).stdout.strip()


def start_server_and_user(root):
    """The loopback server, and a new user's environment under `root`: fresh
    home and XDG folders, a settings file with pro mode on and every web
    address on the server; offscreen on the software scene graph."""
    env = {k: v for k, v in os.environ.items()
           if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}
    for name, folder in [('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                         ('XDG_CACHE_HOME', 'cache'), ('XDG_RUNTIME_DIR', 'runtime')]:
        os.makedirs(os.path.join(root, folder), mode=0o700)
        env[name] = os.path.join(root, folder)
    env['QT_QPA_PLATFORM'] = 'offscreen'
    env['QT_QUICK_BACKEND'] = 'software'

    # The web services answer from the loopback server only.
    server = subprocess.Popen([sys.executable, SERVER, '--lifetime', str(3 * LIMIT)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    port = json.loads(server.stdout.readline())['port']
    base = 'http://127.0.0.1:%d' % port
    settings = os.path.join(env['XDG_CONFIG_HOME'], 'Kelvo, Inc.', 'Kelvo.conf')
    os.makedirs(os.path.dirname(settings))
    with open(settings, 'w', encoding='utf-8') as f:
        f.write('[MainWindow]\npsp=1\n[Endpoints]\n')
        for key, path in [('mainService', '/service/'), ('picturesSite', '/pictures/'),
                          ('analyticsHost', ''), ('graphBase', '/graph/'), ('makerSite', ''),
                          ('logUpload', '/logs')]:
            f.write('%s=%s%s\n' % (key, base, path))
    return server, env


def stop_server(server):
    try:
        server.stdin.write('{"cmd": "stop"}\n')
        server.stdin.close()
        server.wait(10)
    except (OSError, subprocess.TimeoutExpired):
        server.kill()


class NewUser(unittest.TestCase):
    """One scenario: every check runs in order, each in its own subTest, so a
    failing step still lets the later ones report."""

    @classmethod
    def setUpClass(cls):
        # KELVO_KEEP_RUNS keeps the folders (grabs, reports, logs, library) for a look.
        cls.keep = bool(os.environ.get('KELVO_KEEP_RUNS'))
        cls.holder = None if cls.keep else tempfile.TemporaryDirectory(prefix='kelvo-new-user-')
        root = cls.root = tempfile.mkdtemp(prefix='kelvo-new-user-') if cls.keep else cls.holder.name
        cls.server, env = start_server_and_user(root)
        cls.env = env

        # Three pictures of 480 x 480 in the import folder: the two-plane one
        # as its raw frame and metadata, the others as picture files, which
        # carry their capture dates (one months before the other: the story's
        # date is a range).
        made = os.path.join(root, 'made')
        cls.imports = os.path.join(root, 'import')
        os.makedirs(made)
        os.makedirs(cls.imports)
        lfp_py = os.path.join(os.path.dirname(os.path.dirname(GENERATE)), 'lfp', 'lfp.py')
        for stem, options in [('alpha', ['--seed', '11', '--zulu-time', '2012-06-01T12:00:00.000Z']),
                              (PICTURE, ['--plane=%g:rect:0,0,0.5,1' % FRONT_LAMBDA, '--plane', '%g:full' % BACK_LAMBDA]),
                              ('gamma', ['--seed', '12', '--lambdas=-1,2'])]:
            made_stem = os.path.join(made, stem)
            side = str(int(os.environ.get('KELVO_CLICK_SIDE', SIDE)) if stem == PICTURE else SIDE)
            subprocess.run([sys.executable, GENERATE, 'picture', made_stem, '--width', side, '--height', side,
                            '--no-truth', *options], check=True)
            if stem == PICTURE:
                for ext in ('.raw', '.json'):
                    os.link(made_stem + ext, os.path.join(cls.imports, stem + ext))
            else:
                subprocess.run([sys.executable, lfp_py, 'picture', made_stem + '.raw', made_stem + '.master.json',
                                os.path.join(cls.imports, stem + '.lfp')], check=True)
        cls.cut_imports = cls.make_cut_picture(root, made)
        cls.export = os.path.join(root, 'home', 'exported.jpg')
        cls.library = os.path.join(env['XDG_DATA_HOME'], 'Kelvo')
        cls.database = os.path.join(cls.library, 'library.db')

        # Both starts in real windows, on the X server's own screen.
        missing = real_screen.missing_tools()
        if missing:
            raise RuntimeError('%s missing (scripts/setup installs them)' % ', '.join(missing))
        screen = real_screen.RealScreen(env, *SCREEN)
        if os.environ.get('KELVO_CLICKS_ONLY'):
            try:
                cls.first = Start(env, os.path.join(root, 'run1'), '--run', 'clicks', '--import', cls.imports,
                                  screen=screen)
            finally:
                screen.close()
            for name in ('first thumbnails', 'click to display', 'processed before the clicks'):
                ms = cls.first.step_ms(name)
                print('%-32s %s' % (name, '-' if ms is None else '%.2f s' % (ms / 1000)))
            return
        try:
            cls.first = Start(env, os.path.join(root, 'run1'), '--run', 'first', '--import', cls.imports,
                              '--import-cut', cls.cut_imports, '--export', cls.export, screen=screen)
            cls.files_after_first = cls.library_files()
            cls.rows_after_first = sql(cls.database, 'SELECT * FROM pictures ORDER BY pid') if os.path.exists(
                cls.database) else ''
            cls.second = Start(env, os.path.join(root, 'run2'), '--run', 'second', screen=screen)
        finally:
            screen.close()

        times = [('import', cls.first.step_ms('import')),
                 ('first thumbnails', cls.first.step_ms('first thumbnails')),
                 ('click to display', cls.first.step_ms('click to display')),
                 ('process', cls.first.step_ms('process')),
                 ('export', cls.first.step_ms('export')),
                 ('quit', None if cls.first.quit_seconds() is None else 1000 * cls.first.quit_seconds()),
                 ('restart to thumbnails', cls.second.since_start_ms('library shown')),
                 ('click to display after restart', cls.second.step_ms('click to display'))]
        for name, ms in times:
            print('%-32s %s' % (name, '-' if ms is None else '%.2f s' % (ms / 1000)))
        print('%-32s %.1f s, %.1f s' % ('starts', cls.first.seconds, cls.second.seconds))

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)
        if cls.keep:
            print('kept', cls.root)
        else:
            cls.holder.cleanup()

    @classmethod
    def make_cut_picture(cls, root, made):
        """A folder of its own with one picture whose raw image keeps only its
        first half beside its whole metadata; the folder's path."""
        folder = os.path.join(root, 'import-cut')
        os.makedirs(folder)
        stem = os.path.join(made, CUT)
        subprocess.run([sys.executable, GENERATE, 'picture', stem, '--width', '480', '--height', '480', '--no-truth',
                        '--seed', '13'], check=True)
        with open(stem + '.raw', 'rb') as f:
            raw = f.read()
        with open(os.path.join(folder, CUT + '.raw'), 'wb') as f:
            f.write(raw[:len(raw) // 2])
        os.link(stem + '.json', os.path.join(folder, CUT + '.json'))
        return folder

    @classmethod
    def library_files(cls):
        """The modification times of the pictures' files and thumbnails."""
        files = {}
        for part in ('images', 'thumbs'):
            for folder, _, names in os.walk(os.path.join(cls.library, part)):
                for name in names:
                    path = os.path.join(folder, name)
                    files[os.path.relpath(path, cls.library)] = os.stat(path).st_mtime_ns
        return files

    def test_1_first_start_creates_the_default_library_and_plays_the_tutorial(self):
        run = self.first
        self.assertTrue(os.path.isfile(self.database), run.describe())
        for folder in ('thumbs', 'images'):
            self.assertTrue(os.path.isdir(os.path.join(self.library, folder)), folder)
        self.assertEqual(sql(self.database, 'SELECT count(*) FROM sqlite_master WHERE name = "pictures"'), '1')
        self.assertFalse(run.report.get('librarySelectionShown'), run.describe())
        self.assertIsNotNone(run.step_ms('tutorial plays'), run.describe())
        # The tutorial's player shows a picture, not a flat field.
        g, _ = run.player('tutorial')
        self.assertGreater(g.std(), 8)
        self.assertIsNotNone(run.step_ms('tutorial closed'), run.describe())

    def test_2_import_from_folder_makes_one_story_with_three_thumbnails(self):
        run = self.first
        self.assertTrue(run.report.get('importMenu'), 'no "Import from folder..." in the File menu')
        self.assertIsNotNone(run.step_ms('first thumbnails'), run.describe())
        stories = run.report['stories']
        self.assertEqual(len(stories), 1, stories)
        self.assertEqual(stories[0]['count'], ' 3 pictures ', stories)
        thumbnails = run.report['thumbnails']
        self.assertEqual(len(thumbnails), 3, thumbnails)
        library = run.grab('library')
        patches = []
        for thumbnail in thumbnails:
            patch = grey(crop(library, thumbnail['rect'], 0.1))
            self.assertGreater(patch.std(), 10, thumbnail)
            patches.append(patch)
        # A placeholder would look the same in each: the three pictures differ.
        for i in range(3):
            for j in range(i + 1, 3):
                if patches[i].shape == patches[j].shape:
                    self.assertGreater(np.abs(patches[i] - patches[j]).mean(), 3)
        rows = sql(self.database, 'SELECT pid, processing, broken, lfemajor FROM pictures WHERE name NOT LIKE "%s%%" '
                   'ORDER BY pid' % CUT).splitlines()
        self.assertEqual(len(rows), 3, rows)
        for row in rows:
            pid, processing, broken, lfemajor = row.split('|')
            self.assertEqual((processing, broken, lfemajor), ('0', '0', str(run.report['engineMajor'])), row)
            thumb = os.path.join(self.library, 'thumbs', 'pic_%05d.jpg' % int(pid))
            self.assertTrue(os.path.isfile(thumb), thumb)
            self.assertEqual(djpeg(thumb).shape[1], 300, thumb)

    def test_3_clicks_refocus_on_the_plane_clicked(self):
        run = self.first
        self.assertIsNotNone(run.step_ms('grab front'), run.describe())
        back, _ = run.player('back')
        front, entry = run.player('front')
        share_back, share_front = front_share(back), front_share(front)
        print('front share: after the back click %.3f, after the front click %.3f' % (share_back, share_front))
        self.assertGreater(share_front, share_back + SHARE_MARGIN)
        self.assertLess(abs(entry['lambda'] - FRONT_LAMBDA), abs(entry['lambda'] - BACK_LAMBDA), entry)
        name = sql(self.database, 'SELECT lambda FROM pictures WHERE name LIKE "%s%%"' % PICTURE)
        stored = float(name)
        self.assertLess(abs(stored - FRONT_LAMBDA), abs(stored - BACK_LAMBDA), stored)

    def test_4_processing_then_a_drag_shifts_the_perspective(self):
        run = self.first
        self.assertIsNotNone(run.step_ms('grab viewRight'), run.describe())
        left, left_entry = run.player('viewLeft')
        right, right_entry = run.player('viewRight')
        self.assertTrue(left_entry['perspective'] and right_entry['perspective'], (left_entry, right_entry))
        # All in focus: each region keeps at least half the sharpness it had
        # when the click focused on it (out of focus it keeps about 2 %).
        front_focused = halves(coarse(run.player('front')[0]))[0]
        back_focused = halves(coarse(run.player('back')[0]))[1]
        front, back = halves(coarse(left))
        print('perspective sharpness: front %.1f of %.1f focused, back %.1f of %.1f' % (
            front, front_focused, back, back_focused))
        self.assertGreater(front, 0.5 * front_focused)
        self.assertGreater(back, 0.5 * back_focused)
        # The front plane moves against the back one between the viewpoints.
        w = left.shape[1]
        front_shift = horizontal_shift(left[:, int(w * 0.05):int(w * 0.4)], right[:, int(w * 0.05):int(w * 0.4)], 45)
        back_shift = horizontal_shift(left[:, int(w * 0.6):int(w * 0.95)], right[:, int(w * 0.6):int(w * 0.95)], 45)
        print('viewpoint shift: front %d px, back %d px' % (front_shift, back_shift))
        self.assertGreaterEqual(abs(front_shift - back_shift), 2)
        returned = run.report.get('returned', {})
        self.assertFalse(returned.get('perspective', True), returned)
        # "Process" computed the perspective views once, and saved the stacks
        # once after the first processing's save.
        self.assertEqual(run.log_lines('Starting Parallax processing for', '/%s.lfp' % PICTURE), 1)
        self.assertEqual(run.log_lines('Done Saving stack to', '/%s-stk.lfp' % PICTURE), 2)

    def test_5_export_jpg_from_the_thumbnails_menu(self):
        run = self.first
        self.assertIn('Export JPG', run.report.get('contextMenu', []), run.describe())
        self.assertIsNotNone(run.step_ms('export'), run.describe())
        image = grey(djpeg(self.export))
        height, width = image.shape
        print('export %d x %d' % (width, height))
        # Exports are rendered at the viewer's full size.
        self.assertEqual((width, height), (1080, 1080))
        # At about the player's scale (1080 / 394), where the disks' grain
        # weighs as little as in the player's grab.
        share = front_share(coarse(image, 3))
        in_view = front_share(run.player('front')[0])
        print('front share: export %.3f, player %.3f' % (share, in_view))
        self.assertLess(abs(share - in_view), 0.15)
        self.assertGreater(share, 0.5)

    def test_6_quit_from_the_menu(self):
        run = self.first
        self.assertEqual(run.status, 0, run.describe())
        self.assertIsNotNone(run.step_ms('export written'), run.describe())
        self.assertLess(run.quit_seconds(), 10, run.describe())

    def test_7_a_second_start_finds_everything_as_it_was(self):
        run = self.second
        self.assertEqual(run.status, 0, run.describe())
        self.assertFalse(run.report.get('librarySelectionShown'), run.describe())
        # The stories as they were at the quit, their date texts too (the
        # picture files carry dates, the raw frames' metadata does not).
        at_quit = self.first.report.get('storiesAtQuit', [])
        self.assertIn({'numPics': 3, 'timeRange': 'Jun 01, 2012 - Jan 18, 2013'},
                      [{'numPics': story['numPics'], 'timeRange': story['timeRange']} for story in at_quit], at_quit)
        self.assertEqual(run.report.get('stories'), at_quit)
        self.assertEqual([t['file'] for t in run.report.get('thumbnails', [])],
                         [t['file'] for t in self.first.report.get('thumbnailsAtQuit', [])])
        # The thumbnail of the picture refocused and processed was renewed in
        # the first run: the grab before its quit is the reference.
        before = grey(self.first.grab('libraryAtQuit'))
        after = grey(run.grab('library2'))
        covers = run.report.get('notifications', [])

        def covered(rect):
            x, y, w, h = rect
            return any(x < cx + cw and cx < x + w and y < cy + ch and cy < y + h for cx, cy, cw, ch in covers)

        compared = 0
        for thumbnail in run.report['thumbnails']:
            if covered(thumbnail['rect']):
                continue
            a, b = crop(before, thumbnail['rect'], 0.1), crop(after, thumbnail['rect'], 0.1)
            self.assertLess(np.abs(a - b).mean(), 4, thumbnail)
            compared += 1
        self.assertGreater(compared, 0, covers)
        # Nothing was written again.
        self.maxDiff = None
        self.assertEqual(self.library_files(), self.files_after_first)
        self.assertEqual(sql(self.database, 'SELECT * FROM pictures ORDER BY pid'), self.rows_after_first)
        # Focused on the front plane without a click, and perspective mode
        # without processing.
        reopened, _ = run.player('reopened')
        self.assertGreater(front_share(reopened), front_share(self.first.player('back')[0]) + SHARE_MARGIN)
        self.assertTrue(run.report['viewLeft2']['perspective'], run.describe())
        self.assertFalse(run.report.get('processingAfterDrag', True))
        self.assertNotIn('Starting Parallax processing', run.output)
        self.assertNotIn('Saving stack', run.output)

    def test_stale_paint_no_trace_of_the_picture_where_it_was(self):
        """Opening the info or filters panel, making the window as small as it
        goes and opening the info panel there move the picture: on the X
        server's screen, outside its new rectangle, there is neither the old
        picture nor what lay under it, but the scene as Qt renders it."""
        run = self.first
        for move in ('infoPanel', 'filtersPanel', 'smallest', 'infoAtSmallest'):
            with self.subTest(move):
                self.assertIn(move, run.report, run.describe())
                rects = run.report[move]
                after = run.screen(move + 'After')
                for before in (run.screen(move + 'Before'), run.screen(move + 'Beneath')):
                    self.check_nothing_kept(move, rects, before, after)
                self.check_screen_shows_scene(run, move + 'After', move + 'AfterScene')

    def check_nothing_kept(self, move, rects, before, after):
        """Few pixels that the picture's rectangle left are the same in
        `after` as in `before`."""
        x, y, w, h = rects['before']
        left = np.zeros(after.shape[:2], dtype=bool)
        left[y:y + h, x:x + w] = True
        x, y, w, h = rects['after']
        left[y:y + h, x:x + w] = False
        if before.shape != after.shape:
            # The window shrank: only what both captures cover.
            rows, cols = min(before.shape[0], after.shape[0]), min(before.shape[1], after.shape[1])
            before, after, left = before[:rows, :cols], after[:rows, :cols], left[:rows, :cols]
        self.assertGreater(left.sum(), 0, rects)
        kept = np.all(before == after, axis=2) & left
        print('%s: %d of %d pixels the picture left are as they were' % (move, kept.sum(), left.sum()))
        self.assertLess(kept.sum(), 0.02 * left.sum(), rects)

    def check_screen_shows_scene(self, run, capture, scene, within=None):
        """The X screen at step `capture` shows, in the view outside the
        player (or in the rectangle `within` of the window), the scene as Qt
        rendered it then (`scene`)."""
        entry = run.report['screens'][capture]
        vx, vy, vw, vh = entry['view']
        shown = run.screen(capture)[vy:vy + vh, vx:vx + vw].astype(np.int16)
        rendered = run.png(scene).astype(np.int16)
        self.assertEqual(shown.shape, rendered.shape, entry)
        looked = np.ones(shown.shape[:2], dtype=bool)
        if entry['player']:
            px, py, pw, ph = entry['player']
            looked[max(0, py - vy):py - vy + ph, max(0, px - vx):px - vx + pw] = False
        if within:
            x, y, w, h = within
            inside = np.zeros_like(looked)
            inside[max(0, y - vy):y - vy + h, max(0, x - vx):x - vx + w] = True
            looked &= inside
        self.assertGreater(looked.sum(), 0, entry)
        wrong = (np.abs(shown - rendered).max(axis=2) > 24) & looked
        print('%s: %d of %d pixels differ from the scene' % (capture, wrong.sum(), looked.sum()))
        self.assertLess(wrong.sum(), 0.002 * looked.sum(), entry)

    def test_a_dialog_over_the_picture_view_shows_whole(self):
        """The delete confirmation, opened over the picture view right after
        the picture moved (the info panel opened in the smallest window), shows on
        the X screen as Qt renders it: its buttons too."""
        run = self.first
        self.assertIn('deleteDialog', run.report, run.describe())
        self.check_screen_shows_scene(run, 'deleteDialog', 'deleteDialogScene', run.report['deleteDialog']['dialog'])
        self.check_screen_shows_scene(run, 'deleteDialog', 'deleteDialogScene')

    def test_after_a_cancelled_delete_the_picture_shows_and_a_click_refocuses(self):
        """Cancelling the delete confirmation returns to a working picture
        view: the player shows again, and a click through the X server draws
        its crosshair and changes the picture on the X screen."""
        run = self.first
        self.assertIn('playerAfterDeleteCancelled', run.report, run.describe())
        self.assertTrue(run.report['playerAfterDeleteCancelled'], run.describe())
        self.assertEqual(run.report.get('clickAfterCancel'), ['click-after-cancel'], run.describe())
        with open(os.path.join(run.out, 'click-after-cancel.json'), encoding='utf-8') as f:
            watch = json.load(f)
        self.assertGreater(max(watch['crosshairBox']), 20, 'no crosshair on the X screen')
        after = run.png('click-after-cancel-after').astype(np.float64).mean(axis=2)
        self.assertGreater(after.std(), 8, 'the picture is not on the X screen')

    def test_a_click_shows_its_crosshair_at_once_and_the_picture_settles(self):
        """Five clicks watched on the X screen: each shows its crosshair and
        changes the picture. Their figures are printed; only a gross miss of
        the design's timing (crosshair 300 ms after the release, refocus done
        1.3 s after it) fails."""
        run = self.first
        figures = click_figures(run)
        self.assertEqual(len(figures), 5, run.describe())
        for name, figure in figures.items():
            self.assertIsNotNone(figure['crosshair'], (name, figure))
            self.assertIsNotNone(figure['settled'], (name, figure))
        print_click_figures(figures)
        median = {key: float(np.median([f[key] for f in figures.values()])) for key in ('crosshair', 'settled')}
        self.assertLess(median['crosshair'], 1000, figures)
        self.assertLess(median['settled'], 2500, figures)

    def test_escape_leaves_the_picture_view_after_rapid_double_clicks(self):
        run = self.first
        self.assertIn('escapeWentBack', run.report, run.describe())
        self.assertTrue(run.report['escapeWentBack'])

    def test_qml_warnings_none_in_either_start(self):
        for run in (self.first, self.second):
            with self.subTest(run.report.get('run')):
                self.assertIn('qmlWarnings', run.report, run.describe())
                self.assertEqual(run.report['qmlWarnings'], [])


    def test_8_a_picture_that_cannot_be_decoded_is_marked_broken(self):
        run = self.first
        self.assertIsNotNone(run.step_ms('grab cut view later'), run.describe())
        row = sql(self.database, 'SELECT processing, broken FROM pictures WHERE name LIKE "%s%%"' % CUT)
        self.assertEqual(row, '0|1', run.describe())
        entry = run.report['cutThumbnail']
        self.assertTrue(entry['broken'] and entry['itemBroken'], entry)
        # The thumbnail carries the broken mark (a light exclamation mark on
        # the dark thumbnail), not a black square, which has next to no
        # pixel above 60.
        mark = crop(run.grab('libraryCut'), entry['rect'], 0.3).astype(np.int64)
        self.assertGreater(int((mark.max(axis=2) > 60).sum()), 400, entry)
        view = run.report['cutView']
        self.assertTrue(view['brokenText'], view)
        # The text is on screen, not under the player, and nothing turns.
        first = crop(run.grab('cutView'), view['viewer']).astype(np.int64)
        later = crop(run.grab('cutViewLater'), view['viewer']).astype(np.int64)
        self.assertGreater(int((first.min(axis=2) > 230).sum()), 200, view)
        self.assertEqual(int(np.abs(first - later).max()), 0, view)
        # The second start keeps it broken (its row is compared whole above).
        self.assertEqual(sql(self.database, 'SELECT broken FROM pictures WHERE name LIKE "%s%%"' % CUT), '1')
        self.assertIn(CUT + '.lfp', [t['file'] for t in self.second.report.get('thumbnails', [])])


class StartAfterAnInterruptedImport(unittest.TestCase):
    """File > Exit while a folder import is under way leaves pictures to
    process; the next start must show its window before it processes them.
    In real windows (Xvfb) under a window manager that is slow to map the
    window, as on a loaded desktop: the manager is stopped as the start begins
    and let go HOLD seconds later."""

    HOLD = 1.5

    def setUp(self):
        missing = real_screen.missing_tools()
        self.assertFalse(missing, '%s missing (scripts/setup installs them)' % ', '.join(missing))
        holder = tempfile.TemporaryDirectory(prefix='kelvo-interrupted-')
        self.addCleanup(holder.cleanup)
        self.root = holder.name
        server, self.env = start_server_and_user(self.root)
        self.addCleanup(stop_server, server)
        self.imports = os.path.join(self.root, 'import')
        os.makedirs(self.imports)
        for i in range(4):
            stem = os.path.join(self.imports, 'leftover%d' % i)
            subprocess.run([sys.executable, GENERATE, 'picture', stem, '--width', '480', '--height', '480',
                            '--no-truth', '--seed', str(30 + i)], check=True)
            for ext in ('.128', '.master.json', '.truth.json', '.codes.u16', '.disks.f64'):
                if os.path.exists(stem + ext):
                    os.remove(stem + ext)
        screen = real_screen.RealScreen(self.env)
        self.addCleanup(screen.close)
        self.wm = screen.wm

    def start(self, run, *arguments, hold_manager=False):
        """One start of the driver: its exit status, its output lines and its report."""
        out = os.path.join(self.root, run)
        if hold_manager:
            os.kill(self.wm.pid, signal.SIGSTOP)
            timer = threading.Timer(self.HOLD, os.kill, (self.wm.pid, signal.SIGCONT))
            timer.start()
            self.addCleanup(timer.cancel)
        proc = subprocess.Popen([DRIVER, '--out', out, '--run', run, *arguments], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        killer = threading.Timer(LIMIT, proc.kill)
        killer.start()
        lines = [line.decode('utf-8', 'replace').rstrip('\n') for line in proc.stdout]
        proc.wait()
        killer.cancel()
        try:
            with open(os.path.join(out, 'report.json'), encoding='utf-8') as f:
                report = json.load(f)
        except (OSError, ValueError):
            report = {}
        return proc.returncode, lines, report

    def test_the_window_appears_before_leftover_processing_starts(self):
        status, lines, report = self.start('interrupt', '--import', self.imports)
        self.assertEqual(status, 0, '\n'.join(lines[-60:]))
        self.assertNotIn('failed', report, report)
        database = os.path.join(self.env['XDG_DATA_HOME'], 'Kelvo', 'library.db')
        left = int(sql(database, 'SELECT count(*) FROM pictures WHERE processing = 1'))
        self.assertGreater(left, 0, 'the quit left no picture to process')

        status, lines, report = self.start('restart', hold_manager=True)
        shown = '\n'.join(lines[-80:])
        self.assertEqual(status, 0, shown)
        self.assertIn('main window exposed', lines, shown)
        exposed = lines.index('main window exposed')
        loads = [i for i, line in enumerate(lines) if 'Loading lightfield' in line]
        self.assertTrue(loads, shown)
        self.assertLess(exposed, loads[0], shown)
        # Held, not dropped: every picture left was processed.
        self.assertNotIn('failed', report, shown)
        self.assertEqual(sql(database, 'SELECT count(*) FROM pictures WHERE processing = 1'), '0')


    def test_a_quit_mid_import_ends_at_once_and_a_start_meanwhile_opens_the_library(self):
        """File > Exit while an import of 1000 pictures writes its first: the
        process ends within seconds with the pictures written so far whole
        in their story, and a start made as that quit begins (while it may
        still hold the library) opens the library, without calling it
        another program's."""
        # Enough pictures that the import cannot be through before the quit:
        # a small folder's pictures are all written within one look of the
        # driver's at the library's folder.
        count = 1000
        folder = os.path.join(self.root, 'many')
        os.makedirs(folder)
        for i in range(count):
            for ext in ('.raw', '.json'):
                os.link(os.path.join(self.imports, 'leftover%d%s' % (i % 4, ext)),
                        os.path.join(folder, 'p%03d%s' % (i, ext)))
        first_out = os.path.join(self.root, 'quit-mid-import')
        second_out = os.path.join(self.root, 'open-after-quit')
        first = subprocess.Popen(['stdbuf', '-oL', DRIVER, '--out', first_out, '--run', 'quit-mid-import',
                                  '--import', folder], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        killer = threading.Timer(LIMIT, first.kill)
        killer.start()
        self.addCleanup(killer.cancel)
        second = None
        first_lines = []
        for raw in first.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            first_lines.append(line)
            if second is None and 'The application is shutting down.' in line:
                second = subprocess.Popen(['stdbuf', '-oL', DRIVER, '--out', second_out, '--run', 'open-after-quit'],
                                          env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL)
        first.wait()
        ended_ms = time.time() * 1000
        shown = '\n'.join(first_lines[-60:])
        self.assertEqual(first.returncode, 0, shown)
        self.assertIsNotNone(second, shown)
        with open(os.path.join(first_out, 'report.json'), encoding='utf-8') as f:
            report = json.load(f)
        quit_at = [step['at'] for step in report['steps'] if step['name'] == 'quit']
        self.assertTrue(quit_at, report)
        quit_seconds = (ended_ms - report['scriptStartEpochMs'] - quit_at[0]) / 1000
        print('quit mid-import: process ended %.2f s after File > Exit (goal 2 s)' % quit_seconds)
        # A gross bound: before, the engine's queued work and the whole
        # import ran first.
        self.assertLess(quit_seconds, 10, shown)

        second_lines = [line.decode('utf-8', 'replace').rstrip('\n') for line in second.stdout]
        second.wait()
        shown = '\n'.join(second_lines[-60:])
        self.assertEqual(second.returncode, 0, shown)
        waited = any('Waiting for the instance that is closing' in line for line in second_lines)
        print('start during the quit: %s' % ('waited for it' if waited else 'found it gone'))
        self.assertFalse(any('in use by another program' in line for line in second_lines), shown)
        with open(os.path.join(second_out, 'report.json'), encoding='utf-8') as f:
            opened = json.load(f)
        self.assertNotIn('failed', opened, shown)
        self.assertFalse(opened.get('inUseShown'), opened)
        stories = [story['numPics'] for story in opened.get('stories', [])]
        # Stopped mid-way: some pictures, not all.
        self.assertTrue(stories and 0 < stories[0] < count, opened)
        database = os.path.join(self.env['XDG_DATA_HOME'], 'Kelvo', 'library.db')
        rows = sql(database, 'SELECT p.name, e.eid FROM pictures p JOIN events e ON p.eid = e.eid').splitlines()
        self.assertEqual(len(rows), stories[0])
        images = os.path.join(self.env['XDG_DATA_HOME'], 'Kelvo', 'images')
        files = {name for _, _, names in os.walk(images) for name in names}
        for row in rows:
            self.assertIn(row.split('|')[0], files)


def main():
    global DRIVER, GENERATE, SERVER
    DRIVER, GENERATE, SERVER = sys.argv[1:4]
    loader = unittest.defaultTestLoader
    # Names after the three paths run only those tests (Class or Class.test).
    if sys.argv[4:]:
        suite = loader.loadTestsFromNames(sys.argv[4:], sys.modules[__name__])
    else:
        suite = unittest.TestSuite([loader.loadTestsFromTestCase(NewUser),
                                    loader.loadTestsFromTestCase(StartAfterAnInterruptedImport)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
