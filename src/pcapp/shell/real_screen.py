"""Real windows for the whole-program tests: an X server (Xvfb) with a window
manager (openbox), and what the X server itself shows on its screen.

A grab through Qt re-renders the scene, so it cannot see what a native child
window leaves unpainted or paints late; the X server's root window can. The
screen is read with XGetImage on the root window, through libX11 itself, so
no tool has to be in the loop between the server and the check.
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import time

import numpy as np

TOOLS = ('Xvfb', 'openbox', 'xprop')


def missing_tools():
    return [tool for tool in TOOLS if not shutil.which(tool)]


def end_process(process, wait=10):
    """Ends a process, also one stopped by SIGSTOP: killed if it does not end
    within `wait` seconds of being asked."""
    try:
        os.kill(process.pid, signal.SIGCONT)
    except OSError:
        pass
    process.terminate()
    try:
        process.wait(wait)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class RealScreen:
    """An X server of WIDTH x HEIGHT with openbox on it. `env` gets DISPLAY
    and the xcb platform; `close()` ends both processes."""

    def __init__(self, env, width=1280, height=1024, wait=20):
        self.env = env
        self.processes = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '%dx%dx24' % (width, height),
                                 '-nolisten', 'tcp'], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError('Xvfb gave no display')
        self.display = ':' + number
        env.update(DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        env.pop('QT_QUICK_BACKEND', None)
        self.wm = subprocess.Popen(['openbox', '--sm-disable'], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(self.wm)
        # The manager is up once it names itself on the root window.
        deadline = time.monotonic() + wait
        while subprocess.run(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], env=env, capture_output=True,
                             text=True).stdout.find('window id') < 0:
            if time.monotonic() > deadline:
                self.close()
                raise RuntimeError('the window manager did not start')
            time.sleep(0.1)
        self._x = None

    def close(self):
        if self._x is not None:
            self._x.close()
            self._x = None
        for process in reversed(self.processes):
            end_process(process)
        self.processes = []

    def click(self, x, y, hold=0.03):
        """A left click at (x, y) of the screen through the X server, as a
        person's pointer gives it (XTest): the pointer moves there, the button
        goes down and, `hold` seconds later, up. Answers time.time() of the
        release."""
        if self._x is None:
            self._x = _XConnection(self.display)
        return self._x.click(x, y, hold)

    def capture(self, rect=None):
        """The screen as the X server holds it, whole or the rectangle
        (x, y, width, height) of it: height x width x 3, uint8 RGB."""
        if self._x is None:
            self._x = _XConnection(self.display)
        return self._x.root_image(rect)


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the pixel masks.
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int), ('red_mask', ctypes.c_ulong),
                ('green_mask', ctypes.c_ulong), ('blue_mask', ctypes.c_ulong)]


class _XConnection:
    Z_PIXMAP = 2
    ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)

    def __init__(self, display):
        name = ctypes.util.find_library('X11') or 'libX11.so.6'
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.handle = x.XOpenDisplay(display.encode())
        if not self.handle:
            raise RuntimeError('cannot open the X display %s' % display)
        screen = x.XDefaultScreen(self.handle)
        self.width = x.XDisplayWidth(self.handle, screen)
        self.height = x.XDisplayHeight(self.handle, screen)
        self.root = x.XDefaultRootWindow(self.handle)
        self.xtst = None

    def root_image(self, rect=None):
        x = self.x
        left, top, width, height = rect if rect else (0, 0, self.width, self.height)
        # XGetImage fails on a rectangle reaching past the screen.
        left, top = max(0, left), max(0, top)
        width, height = min(width, self.width - left), min(height, self.height - top)
        x.XSync(self.handle, 0)
        image = x.XGetImage(self.handle, self.root, left, top, width, height, self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            raise RuntimeError('XGetImage on the root window failed')
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError('unexpected screen depth: %d bits per pixel' % im.bits_per_pixel)
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            words = np.frombuffer(raw, dtype=np.uint32).reshape(im.height, im.bytes_per_line // 4)[:, :im.width]
            shifts = [(mask & -mask).bit_length() - 1 for mask in (im.red_mask, im.green_mask, im.blue_mask)]
            rgb = np.stack([(words >> s) & 0xFF for s in shifts], axis=-1).astype(np.uint8)
        finally:
            x.XDestroyImage(ctypes.cast(image, ctypes.c_void_p))
        return rgb

    def click(self, x, y, hold):
        if self.xtst is None:
            name = ctypes.util.find_library('Xtst') or 'libXtst.so.6'
            self.xtst = ctypes.CDLL(name)
            self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                       ctypes.c_ulong]
            self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent(self.handle, -1, x, y, 0)
        self.x.XSync(self.handle, 0)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.handle, 1, 1, 0)
        self.x.XSync(self.handle, 0)
        time.sleep(hold)
        self.xtst.XTestFakeButtonEvent(self.handle, 1, 0, 0)
        self.x.XSync(self.handle, 0)
        return time.time()

    def close(self):
        if self.handle:
            self.x.XCloseDisplay(self.handle)
            self.handle = None


def save_png(image, path):
    """Writes a capture for a person to look at (PIL is in scripts/setup)."""
    from PIL import Image
    Image.fromarray(image).save(path)
