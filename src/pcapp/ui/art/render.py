#!/usr/bin/env python3
"""Renders the interface's images from their SVG drawings.

The table images.txt names every image with its size, kind, borders and
frame count; drawings.svg holds the pictograms and drawings. For each image
this writes one SVG document (the families' variants: states, colours,
frames, drawn from the palette of README.md) and renders it with
rsvg-convert, the text in "Liberation Sans" so that every build draws the
same pixels.

    render.py --list               the file names, one a line
    render.py OUTPUT_FOLDER [RSVG_CONVERT]
                                   renders them all (the SVG documents
                                   beside them in OUTPUT_FOLDER/svg), and
                                   the program's icon into the hicolor
                                   theme's layout in OUTPUT_FOLDER/icons
"""

import concurrent.futures
import math
import os
import re
import subprocess
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "Liberation Sans"

# The palette (README.md).
BG = "#1B1B1B"
PANEL = "#333333"
PANEL_DEEP = "#292929"
WELL = "#252525"
FIELD = "#1F1F1F"
EDGE_DARK = "#0F0F0F"
EDGE_LIGHT = "#4B4B4B"
TITLE = "#AFAFAF"
BODY = "#B1B1B1"
HEADING = "#F6F6F6"
MUTED = "#919191"
ICON = "#B1B1B1"
ICON_HOT = "#F6F6F6"
# The process dialog's light rows and what is drawn on them.
ROW_LIGHT = "#FFFFFF"
ROW_HEADING = "#292929"
ROW_TEXT = "#4B4B4B"
ACCENT = "#4CACFF"
ACCENT_LIGHT = "#7CC2FF"
ACCENT_DARK = "#2F7FC4"
ALERT = "#E0542C"
CAMERA_COLOURS = {
    "blue": "#3D7FD6", "red": "#C8323C", "orange": "#E77A2A",
    "pink": "#E46AA5", "green": "#5DAA45", "grey": "#8A8A8A",
}


class Image:
    def __init__(self, fields):
        self.name, w, h, self.kind, borders, frames, flags = fields
        self.width, self.height, self.frames = int(w), int(h), int(frames)
        self.borders = tuple(int(b) for b in borders.split(",")) if borders != "-" else None
        self.flags = set() if flags == "-" else set(flags.split(","))


def load_table():
    images = []
    with open(os.path.join(HERE, "images.txt"), encoding="utf-8") as table:
        for line in table:
            line = line.split("#", 1)[0].strip()
            if line:
                images.append(Image(line.split()))
    return images


def symbols():
    text = open(os.path.join(HERE, "drawings.svg"), encoding="utf-8").read()
    return text[text.index("<defs>") + len("<defs>"):text.index("</defs>\n\n<!--")]


# --- SVG pieces -------------------------------------------------------------

def doc(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            f'width="{w}" height="{h}" viewBox="0 0 {w} {h}" font-family="{FONT}">'
            f'<defs>{SYMBOLS}{defs}</defs>{body}</svg>')


def use(symbol, x, y, w, h=None, colour=ICON, extra=""):
    h = w if h is None else h
    return f'<use href="#{symbol}" x="{x}" y="{y}" width="{w}" height="{h}" color="{colour}" {extra}/>'


def rect(x, y, w, h, r=0, fill="none", stroke=None, sw=1, extra=""):
    s = f' stroke="{stroke}" stroke-width="{sw}"' if stroke else ""
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" fill="{fill}"{s} {extra}/>'


def vgrad(gid, *stops):
    parts = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in stops)
    return f'<linearGradient id="{gid}" x1="0" y1="0" x2="0" y2="1">{parts}</linearGradient>'


def hgrad(gid, *stops):
    parts = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in stops)
    return f'<linearGradient id="{gid}" x1="0" y1="0" x2="1" y2="0">{parts}</linearGradient>'


def blur(fid, sd):
    return f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="{sd}"/></filter>'


def text(x, y, words, size, colour, weight="normal", anchor="start", extra=""):
    return (f'<text x="{x}" y="{y}" font-size="{size}" font-weight="{weight}" fill="{colour}" '
            f'text-anchor="{anchor}" {extra}>{escape(words)}</text>')


def lines(x, y, rows, size, colour, leading=1.35, weight="normal", anchor="start"):
    return "".join(text(x, y + i * size * leading, row, size, colour, weight, anchor) for i, row in enumerate(rows))


# --- Families ---------------------------------------------------------------

def arc_path(cx, cy, r, start, sweep):
    a0, a1 = math.radians(start), math.radians(start + sweep)
    x0, y0 = cx + r * math.cos(a0), cy + r * math.sin(a0)
    x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
    large = 1 if sweep > 180 else 0
    return f"M{x0:.3f} {y0:.3f} A{r} {r} 0 {large} 1 {x1:.3f} {y1:.3f}"


def spinner_badge(side, top):
    """The dark rounded square a spinner over a picture turns on."""
    r = side * 0.23
    return (rect(0.5, top + 0.5, side - 1, side - 1, r, "#202020", "#3A3A3A", 1))


def strip_busy(img, colour, badge=False):
    """A turning arc: a faint ring and a bright arc a frame further round."""
    side, n = img.width, img.frames
    r, sw = side * (0.3 if badge else 0.36), max(2.5, side * 0.1)
    body = ""
    for k in range(n):
        cx, cy = side / 2, k * side + side / 2
        if badge:
            body += spinner_badge(side, k * side)
        body += f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{colour}" stroke-opacity="0.22" stroke-width="{sw}"/>'
        body += (f'<path d="{arc_path(cx, cy, r, -90 + 360 * k / n, 110)}" fill="none" stroke="{colour}" '
                 f'stroke-width="{sw}" stroke-linecap="round"/>')
    return doc(img.width, img.height, body)


def strip_progress(img):
    """The progress spinner filling: a ring that fills clockwise frame by
    frame, on the badge that keeps it readable over a picture."""
    side, n = img.width, img.frames
    r, sw = side * 0.3, max(3, side * 0.1)
    body = ""
    for k in range(n):
        cx, cy = side / 2, k * side + side / 2
        body += spinner_badge(side, k * side)
        body += f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{ICON}" stroke-opacity="0.25" stroke-width="{sw}"/>'
        body += f'<circle cx="{cx}" cy="{cy}" r="{r * 0.45}" fill="{ICON}" fill-opacity="0.55"/>'
        sweep = 360 * k / (n - 1)
        if sweep >= 360:
            body += f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{ACCENT}" stroke-width="{sw}"/>'
        elif sweep > 0:
            body += (f'<path d="{arc_path(cx, cy, r, -90, sweep)}" fill="none" stroke="{ACCENT}" '
                     f'stroke-width="{sw}" stroke-linecap="butt"/>')
    return doc(img.width, img.height, body)


def progress_full(img):
    s = img.width
    return doc(s, s, f'<circle cx="{s/2}" cy="{s/2}" r="{s/2}" fill="{ACCENT}"/>' +
               use("check", s * 0.2, s * 0.2, s * 0.6, colour="#FFFFFF"))


# Each filter at a strength t (0 the sample as it is, 1 the full effect),
# as SVG filter primitives on the sample scene; the result is mixed with the
# original by t so the strip moves smoothly.
def filter_effect(kind, t, k):
    mix = (f'<feComposite in="SourceGraphic" in2="fx" operator="arithmetic" k1="0" k2="{1 - t:.3f}" '
           f'k3="{t:.3f}" k4="0"/>')
    if kind == "carnival":
        fx = f'<feColorMatrix type="hueRotate" values="{360 * t:.1f}"/><feColorMatrix type="saturate" values="1.6" result="fx"/>'
    elif kind == "crayon":
        fx = (f'<feTurbulence type="fractalNoise" baseFrequency="0.35" numOctaves="2" seed="{3 + k}" result="n"/>'
              f'<feDisplacementMap in="SourceGraphic" in2="n" scale="5" xChannelSelector="R" yChannelSelector="G"/>'
              f'<feComponentTransfer><feFuncR type="discrete" tableValues="0.1 0.35 0.6 0.85 1"/>'
              f'<feFuncG type="discrete" tableValues="0.1 0.35 0.6 0.85 1"/>'
              f'<feFuncB type="discrete" tableValues="0.1 0.35 0.6 0.85 1"/></feComponentTransfer>'
              f'<feColorMatrix type="saturate" values="1.4" result="fx"/>')
    elif kind == "glass":
        fx = (f'<feTurbulence type="turbulence" baseFrequency="0.09" numOctaves="1" seed="7" result="n"/>'
              f'<feDisplacementMap in="SourceGraphic" in2="n" scale="{4 + 14 * t:.1f}" xChannelSelector="R" '
              f'yChannelSelector="B" result="fx"/>')
    elif kind == "lineart":
        fx = ('<feColorMatrix type="saturate" values="0"/>'
              '<feConvolveMatrix order="3" kernelMatrix="-1 -1 -1 -1 8 -1 -1 -1 -1" preserveAlpha="true"/>'
              '<feComponentTransfer><feFuncR type="linear" slope="-4" intercept="1"/>'
              '<feFuncG type="linear" slope="-4" intercept="1"/><feFuncB type="linear" slope="-4" intercept="1"/>'
              '</feComponentTransfer><feColorMatrix type="saturate" values="0" result="fx"/>')
    elif kind == "mosaic":
        block = 1 + round(11 * t)
        half = block / 2
        fx = (f'<feFlood x="{half - 0.5}" y="{half - 0.5}" width="1" height="1" flood-color="#000"/>'
              f'<feComposite x="0" y="0" width="{block}" height="{block}"/><feTile result="a"/>'
              f'<feComposite in="SourceGraphic" in2="a" operator="in"/>'
              f'<feMorphology operator="dilate" radius="{half}" result="fx"/>')
        mix = '<feComposite in="fx" in2="SourceGraphic" operator="over"/>'
    elif kind == "blurplus":
        fx = f'<feGaussianBlur stdDeviation="{0.3 + 3.2 * t:.2f}" result="fx"/>'
        mix = ""
    elif kind == "pop":
        fx = ('<feColorMatrix type="saturate" values="2.6"/>'
              '<feComponentTransfer><feFuncR type="discrete" tableValues="0 0.5 1"/>'
              '<feFuncG type="discrete" tableValues="0 0.5 1"/><feFuncB type="discrete" tableValues="0.1 0.6 1"/>'
              '</feComponentTransfer><feColorMatrix type="hueRotate" values="25" result="fx"/>')
    elif kind == "filmnoir":
        fx = ('<feColorMatrix type="saturate" values="0"/>'
              '<feComponentTransfer><feFuncR type="linear" slope="1.7" intercept="-0.35"/>'
              '<feFuncG type="linear" slope="1.7" intercept="-0.35"/>'
              '<feFuncB type="linear" slope="1.7" intercept="-0.35"/></feComponentTransfer>'
              '<feColorMatrix type="saturate" values="0" result="fx"/>')
    elif kind == "8track":
        fx = ('<feColorMatrix type="matrix" values="0.39 0.77 0.19 0 0.04  0.35 0.69 0.17 0 0.02  '
              '0.27 0.53 0.13 0 0  0 0 0 1 0"/><feComponentTransfer><feFuncR type="linear" slope="0.9" '
              'intercept="0.08"/><feFuncB type="linear" slope="0.8" intercept="0.05"/></feComponentTransfer>'
              '<feGaussianBlur stdDeviation="0.4" result="fx"/>')
    else:
        return "", ""
    fid = f"f{kind}{k}"
    return (f'<filter id="{fid}" x="0" y="0" width="80" height="80" filterUnits="userSpaceOnUse" '
            f'primitiveUnits="userSpaceOnUse" color-interpolation-filters="sRGB">{fx}{mix}</filter>'), fid


def scene_frame(kind, t, k, y):
    """The sample scene at (0, y), filtered at strength t."""
    defs, fid = filter_effect(kind, t, k) if t > 0 or kind == "blurplus" else ("", "")
    inner = use("scene", 0, 0, 80)
    if kind in ("glass", "crayon"):
        # Displacement reads pixels from beside the frame: give it scene there too.
        inner = use("scene", -10, -10, 100)
    if kind == "blurplus":
        # The blur grows from the edges in: a sharp centre stays.
        mid = 1 - 0.65 * t
        defs += (f'<radialGradient id="bm{k}" cx="0.5" cy="0.55" r="0.6"><stop offset="{max(0.0, mid - 0.45):.2f}" '
                 f'stop-color="#000"/><stop offset="{mid:.2f}" stop-color="#fff"/></radialGradient>'
                 f'<mask id="m{k}" maskUnits="userSpaceOnUse" x="0" y="0" width="80" height="80">'
                 f'<rect width="80" height="80" fill="url(#bm{k})"/></mask>')
        body = inner + f'<g filter="url(#{fid})" mask="url(#m{k})">{inner}</g>'
    elif kind == "8track":
        vignette = (f'<radialGradient id="v{k}" cx="0.5" cy="0.5" r="0.7"><stop offset="0.55" stop-color="#000" '
                    f'stop-opacity="0"/><stop offset="1" stop-color="#1A0E00" stop-opacity="{0.75 * t:.2f}"/>'
                    f'</radialGradient>')
        defs += vignette
        body = f'<g filter="url(#{fid})">{inner}</g><rect width="80" height="80" fill="url(#v{k})"/>'
    elif fid:
        body = f'<g filter="url(#{fid})">{inner}</g>'
    else:
        body = inner
    return defs, f'<svg x="0" y="{y}" width="80" height="80" viewBox="0 0 80 80">{body}</svg>'


def filter_strip(img, kind):
    defs, body = "", ""
    for k in range(img.frames):
        d, b = scene_frame(kind, k / (img.frames - 1), k, k * img.width)
        defs, body = defs + d, body + b
    return doc(img.width, img.height, body, defs)


FILTER_TITLES = {
    "original": "Original", "carnival": "Carnival", "crayon": "Crayon", "glass": "Glass",
    "lineart": "Line Art", "mosaic": "Mosaic", "blurplus": "Blur+", "pop": "Pop",
    "filmnoir": "Film Noir", "8track": "8-Track",
}


def filter_button(img, kind):
    """The filter's button: the sample at the full effect (the panel writes
    the filters' names under them; Original carries its own)."""
    defs, frame = scene_frame(kind if kind != "original" else "", 1.0, 99, 0)
    defs += f'<clipPath id="round"><rect width="80" height="80" rx="4"/></clipPath>'
    body = f'<g clip-path="url(#round)">{frame}</g>'
    if kind == "original":
        # The one button the panel does not name.
        defs += vgrad("band", (0, "#000000", 0), (1, "#000000", 0.8))
        body += (f'<rect y="52" width="80" height="28" rx="4" fill="url(#band)"/>' +
                 text(40, 74, FILTER_TITLES[kind], 11, HEADING, "bold", "middle"))
    body += rect(0.5, 0.5, 79, 79, 4, "none", "#000000", 1, 'stroke-opacity="0.6"')
    return doc(80, 80, body, defs)


# --- Icons ------------------------------------------------------------------

def icon(symbol, colour=ICON, margin=0.0, badge=None):
    def draw(img):
        w, h = img.width, img.height
        s = min(w, h) * (1 - 2 * margin)
        body = ""
        if badge:
            # A dark disc behind a mark drawn over a picture keeps it readable.
            body += (blur("bd", max(0.6, s * 0.03)) +
                     f'<circle cx="{w/2}" cy="{h/2}" r="{min(w, h) * 0.46}" fill="#000000" opacity="0.75" filter="url(#bd)"/>'
                     f'<circle cx="{w/2}" cy="{h/2}" r="{min(w, h) * 0.42}" fill="{badge}"/>')
            s *= 0.7
        body += use(symbol, (w - s) / 2, (h - s) / 2, s, colour=colour)
        return doc(w, h, body)
    return draw


def bar_icon(symbol, mirror=False):
    def draw(img):
        w, h = img.width, img.height
        g = use(symbol, (w - 20) / 2, 2, 20, colour=ICON)
        if mirror:
            g = f'<g transform="translate({w} 0) scale(-1 1)">{g}</g>'
        return doc(w, h, g)
    return draw


def depth_marks(img, level, big):
    """One to three bars of rising height: the depth of a picture."""
    w, h = img.width, img.height
    body = ""
    if big:
        body += (blur("bd", 1) + rect(3, 4, w - 6, h - 6, 6, "#000000", extra='opacity="0.6" filter="url(#bd)"') +
                 rect(3, 3, w - 6, h - 6, 6, "#1B1B1B", extra='fill-opacity="0.85"'))
        bw, gap, base = 6, 3, h - 10
        x0 = (w - 3 * bw - 2 * gap) / 2
        for i in range(3):
            bh = 8 + 6 * i
            fill = ACCENT if i < level else "#5A5A5A"
            body += rect(x0 + i * (bw + gap), base - bh, bw, bh, 1.5, fill)
    else:
        # In the info panel: three pills in a row, the lit ones in accent.
        pw, gap = 16, 4
        for i in range(3):
            fill = ACCENT if i < level else "#4B4B4B"
            body += rect(2 + i * (pw + gap), 4, pw, 8, 4, fill)
    return doc(w, h, body)


def close_button(state):
    disc, mark = {"normal": ("#4B4B4B", BODY), "hover": ("#5E5E5E", HEADING),
                  "activated": (ACCENT_DARK, "#FFFFFF")}[state]

    def draw(img):
        s = img.width
        return doc(s, s, f'<circle cx="{s/2}" cy="{s/2}" r="{s/2 - 1}" fill="{disc}"/>'
                         f'<circle cx="{s/2}" cy="{s/2}" r="{s/2 - 1.5}" fill="none" stroke="#000000" stroke-opacity="0.4"/>'
                   + use("cross", 2, 2, s - 4, colour=mark))
    return draw


def arrow(direction, colour, box=None):
    angle = {"right": 0, "down": 90, "left": 180, "up": 270}[direction]

    def draw(img):
        w, h = img.width, img.height
        s = min(w, h) if box is None else box
        g = use("chevron-right", -s / 2, -s / 2, s, colour=colour)
        return doc(w, h, f'<g transform="translate({w/2} {h/2}) rotate({angle})">{g}</g>')
    return draw


def triangle(direction, colour):
    def draw(img):
        w, h = img.width, img.height
        g = use("triangle-down", -6, -6, 12, colour=colour)
        rot = 180 if direction == "up" else 0
        return doc(w, h, f'<g transform="translate({w/2} {h/2 + 0.5}) rotate({rot}) scale(1 0.75)">{g}</g>')
    return draw


def circle_arrow(direction):
    def draw(img):
        s = img.width
        body = (f'<circle cx="{s/2}" cy="{s/2}" r="{s/2 - 0.5}" fill="#202020"/>'
                f'<circle cx="{s/2}" cy="{s/2}" r="{s/2 - 1}" fill="none" stroke="{BODY}" stroke-width="1"/>')
        rot = 180 if direction == "previous" else 0
        g = use("chevron-right", -5.5, -5.5, 11, colour=HEADING)
        return doc(s, s, body + f'<g transform="translate({s/2 + (0.5 if rot == 0 else -0.5)} {s/2}) rotate({rot})">{g}</g>')
    return draw


def dot(on):
    def draw(img):
        s = img.width
        fill = ACCENT if on else "#6A6A6A"
        return doc(s, s, f'<circle cx="{s/2}" cy="{s/2}" r="{s/2 - 0.5}" fill="#000000" fill-opacity="0.5"/>'
                         f'<circle cx="{s/2}" cy="{s/2}" r="{s/2 - 1.5}" fill="{fill}"/>')
    return draw


def slider_handle(pressed):
    def draw(img):
        s = img.width
        top, bottom = ("#BDBDBD", "#8A8A8A") if pressed else ("#F0F0F0", "#BDBDBD")
        return doc(s, s, vgrad("kn", (0, top, 1), (1, bottom, 1)) +
                   f'<circle cx="8" cy="8.5" r="7.3" fill="#000000" opacity="0.5"/>'
                   f'<circle cx="8" cy="8" r="6.8" fill="url(#kn)"/>'
                   f'<circle cx="8" cy="8" r="2.2" fill="{ACCENT if pressed else "#9A9A9A"}"/>')
    return draw


def checkbox(img):
    return doc(14, 14, vgrad("cb", (0, "#161616", 1), (1, "#262626", 1)) +
               rect(0.5, 0.5, 13, 13, 2.5, "url(#cb)", "#6A6A6A", 1))


def checkmark(img):
    return doc(14, 14, rect(0.5, 0.5, 13, 13, 2.5, ACCENT, ACCENT_DARK, 1) + use("check", 1.5, 1.5, 11, colour="#FFFFFF"))


def gripper(selected):
    def draw(img):
        return doc(img.width, img.height, use("gripper", 0, 2, 12, colour=ICON_HOT if selected else "#7A7A7A"))
    return draw


def notification_icon(symbol, colour=ICON_HOT, second=None):
    def draw(img):
        s = img.width
        body = use(symbol, 8, 8, 44, colour=colour)
        if second:
            sym, c = second
            body += (f'<circle cx="45" cy="45" r="11" fill="{WELL}"/>' + use(sym, 36, 36, 18, colour=c))
        return doc(s, s, body)
    return draw


def well(img):
    s = img.width
    return doc(s, s, vgrad("wl", (0, "#1E1E1E", 1), (1, "#2C2C2C", 1)) +
               rect(0.5, 0.5, s - 1, s - 1, 14, "url(#wl)", "#111111", 1) +
               f'<path d="M14 {s - 1.5} H{s - 14}" stroke="#FFFFFF" stroke-opacity="0.08"/>')


def thumb_logo(img):
    """What a thumbnail shows without its picture: the mark on a quiet tile."""
    s = img.width
    return doc(s, s, rect(0, 0, s, s, 0, "#262626") + use("logo", s * 0.3, s * 0.3, s * 0.4, extra='opacity="0.6"'))


def logo(img):
    s = img.width
    return doc(s, s, use("logo", 0, 0, s))


def library_icon(done):
    def draw(img):
        body = use("library", 6, 8, 44, colour=ICON_HOT)
        mark = ("check", "#5DAA45") if done else ("exclamation", ALERT)
        body += f'<circle cx="45" cy="45" r="12" fill="{WELL}"/>'
        if done:
            body += f'<circle cx="45" cy="45" r="10" fill="{mark[1]}"/>' + use("check", 38, 38, 14, colour="#FFFFFF")
        else:
            body += use("exclamation", 35, 35, 20, colour=ALERT)
        return doc(60, 60, body)
    return draw


def orbit(img):
    s = img.width
    return doc(s, s, blur("og", 3) + use("orbit", 10, 12, s - 20, colour="#000000", extra='opacity="0.8" filter="url(#og)"') +
               use("orbit", 10, 10, s - 20, colour="#FFFFFF"))


def or_badge(img):
    s = img.width
    return doc(s, s, f'<circle cx="15" cy="15" r="14" fill="{PANEL}" stroke="#555555"/>' +
               text(15, 19.5, "or", 13, MUTED, "bold", "middle"))


def outline_square(img):
    """The refocus crosshair: corner brackets and centre ticks, dark-edged to show on any picture."""
    s = img.width
    arm = s * 0.22
    m = 4
    d = (f"M{m} {m + arm} V{m} H{m + arm} M{s - m - arm} {m} H{s - m} V{m + arm} "
         f"M{s - m} {s - m - arm} V{s - m} H{s - m - arm} M{m + arm} {s - m} H{m} V{s - m - arm} "
         f"M{s/2} {m} V{m + 5} M{s/2} {s - m} V{s - m - 5} M{m} {s/2} H{m + 5} M{s - m} {s/2} H{s - m - 5}")
    return doc(s, s, f'<path d="{d}" fill="none" stroke="#000000" stroke-opacity="0.55" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>'
                     f'<path d="{d}" fill="none" stroke="#FFFFFF" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')


# --- Nine-slice images ------------------------------------------------------

def button(colour, state):
    """A rounded button: normal a soft gradient, hover lighter, pressed darker
    and sunken, inactive flat. The blue ones carry a dark label, the grey
    and drop-down ones a light label (the views set those colours)."""
    tones = {
        ("blue", "normal"): ("#8CCBFF", "#5AAEF5", "#2F7FC4"),
        ("blue", "active"): ("#A9D8FF", "#74BDFA", "#3A8BD0"),
        ("blue", "pressed"): ("#1F5F99", "#2F7FC4", "#154A7A"),
        ("blue", "inactive"): ("#A9B7C2", "#A9B7C2", "#7F8C96"),
        ("gray", "normal"): ("#525252", "#3E3E3E", "#161616"),
        ("gray", "active"): ("#626262", "#4B4B4B", "#161616"),
        ("gray", "pressed"): ("#2A2A2A", "#353535", "#0E0E0E"),
        ("gray", "inactive"): ("#3A3A3A", "#3A3A3A", "#262626"),
        ("dropdown", "normal"): ("#3A3A3A", "#2E2E2E", "#141414"),
        ("dropdown", "active"): ("#474747", "#393939", "#141414"),
        ("dropdown", "pressed"): ("#222222", "#2A2A2A", "#0A0A0A"),
    }
    top, bottom, edge = tones[(colour, state)]

    def draw(img):
        w, h = img.width, img.height
        defs = vgrad("bt", (0, top, 1), (1, bottom, 1))
        body = rect(0.5, 1, w - 1, h - 2, 4, "#000000", extra='opacity="0.35"')
        body += rect(0.5, 0.5, w - 1, h - 2, 4, "url(#bt)", edge, 1)
        if state != "pressed" and state != "inactive":
            lit = 0.35 if colour == "blue" else 0.14
            body += f'<path d="M4 1.5 H{w - 4}" stroke="#FFFFFF" stroke-opacity="{lit}" stroke-width="1"/>'
        return doc(w, h, body, defs)
    return draw


def raised_panel(fill, radius, edge="#474747"):
    """A panel over the view: its soft shadow 1 pixel down, a lit edge."""
    def draw(img):
        w, h = img.width, img.height
        body = (rect(2, 3, w - 4, h - 4, radius, "#000000", extra='opacity="0.7" filter="url(#sh)"') +
                rect(2, 2, w - 4, h - 4, radius, fill) +
                rect(2.5, 2.5, w - 5, h - 5, radius - 0.5, "none", edge, 1))
        return doc(w, h, body, blur("sh", 1.6))
    return draw


def process_row(position):
    """A row of the grouped list: light, rounded at the group's ends, a hairline between rows."""
    def draw(img):
        w, h = img.width, img.height
        r = 6
        top_r = r if position in ("single", "top") else 0
        bottom_r = r if position in ("single", "bottom") else 0
        d = (f"M{0.5 + top_r} 0.5 H{w - 0.5 - top_r} Q{w - 0.5} 0.5 {w - 0.5} {0.5 + top_r} "
             f"V{h - 0.5 - bottom_r} Q{w - 0.5} {h - 0.5} {w - 0.5 - bottom_r} {h - 0.5} "
             f"H{0.5 + bottom_r} Q0.5 {h - 0.5} 0.5 {h - 0.5 - bottom_r} V{0.5 + top_r} Q0.5 0.5 {0.5 + top_r} 0.5 Z")
        # Light, for the row's dark grey count and caption ("#767676",
        # "#4B4B4B") to read at 4.5:1.
        body = f'<path d="{d}" fill="{ROW_LIGHT}" stroke="#8A8A8A" stroke-width="1"/>'
        if position in ("middle", "bottom"):
            body += f'<path d="M1 0.5 H{w - 1}" stroke="#C8C8C8"/>'
        return doc(w, h, body)
    return draw


def bar_bg(where):
    """A bar: one even tone between its borders, its edges lit or shaded
    inside them (5 rows at the top, the bottom bar's 20 below)."""
    def draw(img):
        w, h = img.width, img.height
        if where == "top":
            defs = ""
            body = (rect(0, 0, w, h, 0, "#303030") + f'<path d="M0 0.5 H{w}" stroke="#4E4E4E"/>'
                    f'<path d="M0 1.5 H{w}" stroke="#393939"/><path d="M0 {h - 0.5} H{w}" stroke="{EDGE_DARK}"/>'
                    f'<path d="M0 {h - 1.5} H{w}" stroke="#2A2A2A"/>')
        else:
            tone, low = ("#2E2E2E", "#262626") if where == "bottom" else ("#313131", "#282828")
            defs = vgrad("bb", (0, tone, 1), (1, low, 1))
            body = (rect(0, 0, w, h, 0, tone) + rect(0, h - 20, w, 20, 0, "url(#bb)") +
                    f'<path d="M0 0.5 H{w}" stroke="{EDGE_DARK}"/><path d="M0 1.5 H{w}" stroke="#4A4A4A"/>')
        return doc(w, h, body, defs)
    return draw


def field(active):
    def draw(img):
        w, h = img.width, img.height
        edge = ACCENT if active else "#4A4A4A"
        body = rect(0.5, 0.5, w - 1, h - 1, 4, FIELD, edge, 1)
        body += f'<path d="M4 1.5 H{w - 4}" stroke="#000000" stroke-opacity="0.6"/>'
        if active:
            body += rect(1.5, 1.5, w - 3, h - 3, 3, "none", ACCENT, 1, 'stroke-opacity="0.35"')
        return doc(w, h, body)
    return draw


def form_field(img):
    w, h = img.width, img.height
    body = (rect(0.5, 0.5, w - 1, h - 1, 4, "#1A1A1A", "#484848", 1) +
            f'<path d="M4 1.5 H{w - 4}" stroke="#000000" stroke-opacity="0.7"/>'
            f'<path d="M4 {h - 0.5} H{w - 4}" stroke="#FFFFFF" stroke-opacity="0.06"/>')
    return doc(w, h, body)


def scrollbar(part):
    def draw(img):
        w, h = img.width, img.height
        if part == "track":
            body = rect(3.5, 0.5, w - 7, h - 1, (w - 7) / 2, "#1A1A1A", "#2C2C2C", 1)
        else:
            fill = "#8A8A8A" if part == "pressed" else "#5E5E5E"
            body = rect(3, 1, w - 6, h - 2, (w - 6) / 2, fill) + \
                f'<path d="M5 5 V{h - 5}" stroke="#FFFFFF" stroke-opacity="0.15"/>'
        return doc(w, h, body)
    return draw


def progress_track(img):
    w, h = img.width, img.height
    r = min(3, h / 2)
    body = (rect(0.5, 0.5, w - 1, h - 1, r, "#141414", "#3A3A3A", 1) +
            f'<path d="M2 1.5 H{w - 2}" stroke="#000000" stroke-opacity="0.7"/>')
    return doc(w, h, body)


def progress_fill(img):
    w, h = img.width, img.height
    defs = vgrad("pf", (0, ACCENT_LIGHT, 1), (1, ACCENT_DARK, 1))
    return doc(w, h, rect(0, 0, w, h, 3, "url(#pf)") + f'<path d="M3 0.5 H{w - 3}" stroke="#FFFFFF" stroke-opacity="0.4"/>', defs)


def hatching(img):
    """Light diagonal bands every 6 pixels: lines at 45 degrees wrap onto
    themselves at the 12-pixel period, so the tile repeats seamlessly."""
    s = img.width
    body = ""
    for offset in range(-2 * s, 2 * s + 1, s // 2):
        body += f'<path d="M{offset} {s + 2} L{offset + s + 4} -2" stroke="#FFFFFF" stroke-opacity="0.28" stroke-width="2.2"/>'
    return doc(s, s, body)


def dotted(img):
    w, h = img.width, img.height
    return doc(w, h, f'<path d="M1 1 H{w}" stroke="#6A6A6A" stroke-width="2" stroke-dasharray="2 2"/>')


def divider(img):
    w, h = img.width, img.height
    return doc(w, h, rect(0, 0, w, 1, 0, "#141414") + rect(0, 1, w, 1, 0, "#474747"))


def vertical_divider(img):
    w, h = img.width, img.height
    defs = vgrad("vd", (0, "#474747", 0), (0.5, "#474747", 1), (1, "#474747", 0))
    defs += vgrad("vk", (0, "#141414", 0), (0.5, "#141414", 1), (1, "#141414", 0))
    return doc(w, h, rect(0, 0, 1, h, 0, "url(#vk)") + rect(1, 0, 1, h, 0, "url(#vd)"), defs)


def story_bar(selected):
    """A story's title bar: a dark band, in accent when the story is selected;
    the left 5 pixels a rounded cap, the right 4 an edge."""
    def draw(img):
        w, h = img.width, img.height
        # Dark enough under the quiet count and dates ("#777777") and light
        # enough under the selected black text for 4.5:1 on every row.
        top, bottom = ("#3F8FD6", "#3A86CC") if selected else ("#050505", "#050505")
        defs = vgrad("sb", (0, top, 1), (1, bottom, 1))
        body = (rect(0, 0, w, h, 3, "url(#sb)") + f'<path d="M3 0.5 H{w - 3}" stroke="#FFFFFF" stroke-opacity="0.12"/>'
                f'<path d="M3 {h - 0.5} H{w - 3}" stroke="#000000" stroke-opacity="0.45"/>')
        return doc(w, h, body, defs)
    return draw


def insertion_marker(vertical):
    def draw(img):
        w, h = img.width, img.height
        if vertical:
            body = rect(2, 0, 4, h, 2, ACCENT) + f'<circle cx="4" cy="4" r="3.5" fill="{ACCENT}"/><circle cx="4" cy="{h - 4}" r="3.5" fill="{ACCENT}"/>'
        else:
            body = rect(0, 2, w, 4, 2, ACCENT) + f'<circle cx="4" cy="4" r="3.5" fill="{ACCENT}"/><circle cx="{w - 4}" cy="4" r="3.5" fill="{ACCENT}"/>'
        return doc(w, h, body)
    return draw


def number_container(img):
    w, h = img.width, img.height
    return doc(w, h, rect(0.5, 0.5, w - 1, h - 1, 8, ACCENT, ACCENT_DARK, 1) +
               f'<path d="M8 1.5 H{w - 8}" stroke="#FFFFFF" stroke-opacity="0.35"/>')


def thumb_frame(selected):
    """The frame round a thumbnail: a 5-pixel ring in its 15-pixel corners,
    just outside the picture; selected, the ring is accent."""
    def draw(img):
        s = img.width
        ring, edge = (ACCENT, ACCENT_DARK) if selected else ("#3A3A3A", EDGE_DARK)
        body = (rect(0, 0, s, s, 0, edge) + rect(1, 1, s - 2, s - 2, 1, ring) +
                rect(5, 5, s - 10, s - 10, 0, "#202020"))
        if not selected:
            body += f'<path d="M4 1.5 H{s - 4}" stroke="#FFFFFF" stroke-opacity="0.12"/>'
        return doc(s, s, body)
    return draw


def picture_shadow(l, t, r, b, strength):
    """A shadow round a picture drawn in the transparent centre: soft, deeper below."""
    def draw(img):
        w, h = img.width, img.height
        defs = blur("ps", max(l, r, b) / 3)
        defs += (f'<mask id="hole" maskUnits="userSpaceOnUse" x="0" y="0" width="{w}" height="{h}">'
                 f'<rect width="{w}" height="{h}" fill="#fff"/><rect x="{l}" y="{t}" width="{w - l - r}" height="{h - t - b}" fill="#000"/></mask>')
        body = (f'<g mask="url(#hole)"><rect x="{l * 0.5}" y="{t * 0.6}" width="{w - (l + r) * 0.5}" '
                f'height="{h - t * 0.6 - b * 0.35}" fill="#000000" opacity="{strength}" filter="url(#ps)"/></g>')
        return doc(w, h, body, defs)
    return draw


def share_shadow(img):
    w, h = img.width, img.height
    e = 8
    defs = blur("ss", 2.2)
    defs += (f'<mask id="hole" maskUnits="userSpaceOnUse" x="0" y="0" width="{w}" height="{h}">'
             f'<rect width="{w}" height="{h}" fill="#fff"/><rect x="{e}" y="{e}" width="{w - 2*e}" height="{h - 2*e}" fill="#000"/></mask>')
    body = (f'<g mask="url(#hole)"><rect x="3" y="4" width="{w - 6}" height="{h - 6}" fill="#000000" opacity="0.85" filter="url(#ss)"/></g>'
            + rect(e - 1.5, e - 1.5, w - 2 * e + 3, h - 2 * e + 3, 1, "none", "#FFFFFF", 1, 'stroke-opacity="0.9"')
            + rect(e - 0.5, e - 0.5, w - 2 * e + 1, h - 2 * e + 1, 0, "none", "#DDDDDD", 1))
    return doc(w, h, body, defs)


def fb_border(img):
    w, h = img.width, img.height
    return doc(w, h, rect(0.5, 0.5, w - 1, h - 1, 2, "none", "#5A5A5A", 1) + rect(1.5, 1.5, w - 3, h - 3, 1.5, "none", "#000000", 1))


def manual_lines(img):
    w, h = img.width, img.height
    return doc(w, h, rect(0.5, 0.5, w - 1, h - 1, 3, "none", "#5A5A5A", 1, 'stroke-dasharray="3 2"'))


def side_shadow(side):
    """The main picture's shadow on its neighbours: darkest against the picture."""
    def draw(img):
        w, h = img.width, img.height
        a = ((0, "#000000", 0), (1, "#000000", 0.7)) if side == "left" else ((0, "#000000", 0.7), (1, "#000000", 0))
        return doc(w, h, rect(0, 0, w, h, 0, "url(#sg)"), hgrad("sg", *a))
    return draw


def fade(side):
    """The carousel's edges fade into the view's background."""
    def draw(img):
        w, h = img.width, img.height
        a = ((0, BG, 1), (1, BG, 0)) if side == "left" else ((0, BG, 0), (1, BG, 1))
        return doc(w, h, rect(0, 0, w, h, 0, "url(#fg)"), hgrad("fg", *a))
    return draw


# --- Pictures and words -----------------------------------------------------

def slider_track(img):
    w, h = img.width, img.height
    body = (use("library", 0, 3, 12, colour="#7A7A7A") + rect(18, 7.5, w - 40, 3, 1.5, "#141414", "#444444", 1) +
            use("library", w - 16, 1, 16, colour="#9A9A9A"))
    return doc(w, h, body)


def back_button(img):
    w, h = img.width, img.height
    defs = vgrad("bk", (0, "#444444", 1), (1, "#363636", 1))
    body = (rect(0.5, 0.5, w - 1, h - 1, 4, "url(#bk)", "#1A1A1A", 1) + use("chevron-right", 6, 6, 12, colour=BODY,
            extra=f'transform="rotate(180 12 12)"') + text(36, 16, "Back", 12, BODY, "bold", "middle"))
    return doc(w, h, body, defs)


def progress_info(img):
    s = img.width
    return doc(s, s, f'<circle cx="12" cy="12" r="10.5" fill="{ACCENT}"/>' + use("check", 5.5, 5.5, 13, colour="#FFFFFF"))


def toggle_bg(img):
    w, h = img.width, img.height
    defs = vgrad("tg", (0, "#1E1E1E", 1), (1, "#262626", 1))
    body = rect(0.5, 0.5, w - 1, h - 1, 6, "url(#tg)", "#101010", 1) + f'<path d="M6 {h - 0.5} H{w - 6}" stroke="#FFFFFF" stroke-opacity="0.08"/>'
    for x in (108.5, 216.5):
        body += f'<path d="M{x} 7 V{h - 7}" stroke="#3A3A3A"/>'
    return doc(w, h, body, defs)


def toggle_selected(img):
    w, h = img.width, img.height
    defs = vgrad("ts", (0, "#4A4A4A", 1), (1, "#3A3A3A", 1))
    return doc(w, h, rect(1.5, 1.5, w - 3, h - 3, 5, "url(#ts)", "#121212", 1) +
               f'<path d="M6 2.5 H{w - 6}" stroke="#FFFFFF" stroke-opacity="0.15"/>', defs)


def see_more(img):
    s = img.width
    defs = vgrad("sm", (0, "#3A3A3A", 1), (1, "#2C2C2C", 1))
    body = rect(7, 7, s - 14, s - 14, 4, "url(#sm)", "#4A4A4A", 1)
    for i, o in enumerate((0.35, 0.55, 0.8)):
        # Above the middle, where the view writes "See all ... pictures".
        body += rect(42 + i * 8, 26 - i * 5, 48, 30, 3, "none", "#5E5E5E", 1.5, f'opacity="{o}"')
    body += use("chevron-right", 112, 112, 18, colour="#6A6A6A")
    return doc(s, s, body, defs)


def dialog_text(title, body_rows, title_size=20, body_size=13, x=20, y=34, title_colour=HEADING):
    return (text(x, y, title, title_size, title_colour, "bold") +
            lines(x, y + title_size + 6, body_rows, body_size, BODY))


def process_header(ftu):
    def draw(img):
        if ftu:
            t = dialog_text("Get perspective shift", ["Process your pictures to move round them as you would a real scene.",
                            "Try it on one picture first, or pick a group of pictures below."], y=40)
        else:
            t = dialog_text("Process pictures for perspective shift",
                            ["Pick the pictures to process. It runs in the background while you",
                             "keep working, and the estimated time is on each button."], y=40)
        return doc(img.width, img.height, t)
    return draw


def process_label(symbol, title, sub, colour=ROW_TEXT):
    """A kind of the process dialog, drawn on its light row."""
    def draw(img):
        w, h = img.width, img.height
        body = (f'<circle cx="24" cy="{h/2}" r="19" fill="#EDEDED" stroke="#C8C8C8"/>' + use(symbol, 12, h / 2 - 12, 24, colour=colour) +
                text(52, 21, title, 15, ROW_HEADING, "bold") + text(52, 38, sub, 11, ROW_TEXT))
        return doc(w, h, body)
    return draw


def process_footer(img):
    w, h = img.width, img.height
    body = (use("planes", 20, 18, 20, colour=ACCENT) +
            lines(48, 25, ["Processed pictures carry this mark and", "can be viewed from any angle."], 11, MUTED))
    return doc(w, h, body)


def notification_banner(kind):
    def draw(img):
        w, h = img.width, img.height
        defs = vgrad("nb", (0, "#2E2E2E", 1), (1, "#262626", 1))
        body = rect(0.5, 0.5, w - 1, h - 1, 6, "url(#nb)", "#444444", 1)
        if kind == "process":
            body += (f'<circle cx="47" cy="47" r="30" fill="{WELL}" stroke="#3A3A3A"/>' + use("planes", 27, 27, 40, colour=ACCENT) +
                     text(95, 34, "Try perspective shift", 17, HEADING, "bold") +
                     lines(95, 56, ["Process your pictures once and move round each", "one, as if you were back in the scene."], 12, BODY))
        else:
            body += (f'<circle cx="47" cy="47" r="30" fill="{WELL}" stroke="#3A3A3A"/>' + use("filters", 27, 27, 40, colour=ACCENT) +
                     text(95, 34, "Try the filters", 17, HEADING, "bold") +
                     lines(95, 56, ["Open Filters beside a picture to give it a new", "look. Original always brings it back."], 12, BODY))
        return doc(w, h, body, defs)
    return draw


def help_page(kind):
    """A help dialog's page: a title, then each point with its picture."""
    def draw(img):
        w, h = img.width, img.height
        defs = ""
        if kind == "depth":
            body = (text(30, 40, "Picture depth", 24, HEADING, "bold") +
                    lines(30, 72, ["Each processed picture carries a mark of how much depth it holds:",
                                   "how far apart its nearest and farthest subjects are. The more depth,",
                                   "the more you see when you refocus or shift the perspective."], 13, BODY))
            rows = [(1, "Little depth", ["Most of the scene is at one distance.", "Perspective shift shows little change."]),
                    (2, "Some depth", ["Subjects at a few distances.", "Refocusing and shifting show a clear change."]),
                    (3, "Great depth", ["Near and far subjects together: these", "pictures show the most. Start with them."])]
            for i, (level, title, sub) in enumerate(rows):
                y = 160 + i * 115
                body += rect(30, y, 510, 95, 6, "#2A2A2A", "#3E3E3E", 1)
                bw, gap, base = 12, 6, y + 72
                for b in range(3):
                    bh = 16 + 12 * b
                    body += rect(62 + b * (bw + gap), base - bh, bw, bh, 2.5, ACCENT if b < level else "#555555")
                body += text(150, y + 38, title, 16, HEADING, "bold") + lines(150, y + 60, sub, 13, BODY)
            body += lines(30, 520, ["Look for the mark on the thumbnails and in the Info panel."], 12, MUTED)
        else:
            body = (text(30, 40, "Filters", 24, HEADING, "bold") +
                    lines(30, 72, ["A filter redraws your picture in a new style. Open Filters beside a",
                                   "picture and pick one: the picture changes as the filter is applied.",
                                   "Hover over a filter to see it in motion before you pick it."], 13, BODY))
            for i, kind2 in enumerate(("carnival", "crayon", "glass", "pop", "filmnoir")):
                d, frame = scene_frame(kind2, 1.0, 200 + i, 0)
                defs += d
                body += f'<g transform="translate({30 + i * 104} 150)">{frame}</g>' + \
                    text(70 + i * 104, 250, FILTER_TITLES[kind2], 12, BODY, "bold", "middle")
            body += rect(30, 290, 510, 150, 6, "#2A2A2A", "#3E3E3E", 1)
            d, frame = scene_frame("", 1.0, 210, 0)
            defs += d
            body += (f'<g transform="translate(50 325)">{frame}</g>' + rect(49.5, 324.5, 81, 81, 3, "none", ACCENT, 2) +
                     text(160, 350, "Back to the original", 16, HEADING, "bold") +
                     lines(160, 374, ["Pick Original, the first of the filters, at any", "time: the filter is taken off and your picture",
                                      "looks exactly as it did before."], 13, BODY))
        if kind != "depth":
            # The filter page is shown at the dialog's left edge (the depth
            # page 10 pixels in): its content moves 10 pixels right instead.
            body = f'<g transform="translate(10 0)">{body}</g>'
        return doc(w, h, body, defs)
    return draw


def about_title(img):
    return doc(img.width, img.height, text(0, 33, "Kelvo", 36, HEADING, "bold", extra='letter-spacing="1"'))


def camera_picture(colour):
    def draw(img):
        return doc(200, 150, use("camera", 0, 0, 200, 150, colour=CAMERA_COLOURS[colour]))
    return draw


def centred_words(title, sub, title_colour=HEADING, sub_rows=1, icon_symbol=None, icon_colour=None):
    def draw(img):
        w, h = img.width, img.height
        body = ""
        y = 30 if h <= 80 else 44
        if icon_symbol:
            body += use(icon_symbol, w / 2 - 14, 6, 28, colour=icon_colour)
            y += 24
        body += text(w / 2, y, title, 20, title_colour, "bold", "middle")
        body += lines(w / 2, y + 24, sub, 13, BODY, anchor="middle")
        return doc(w, h, body)
    return draw


def banner(symbol, title, sub):
    def draw(img):
        w, h = img.width, img.height
        defs = vgrad("bn", (0, "#353535", 1), (1, "#2C2C2C", 1))
        body = (rect(0.5, 0.5, w - 1, h - 1, 6, "url(#bn)", "#454545", 1) + use(symbol, 14, 16, 28, colour=ACCENT) +
                text(56, 26, title, 13, HEADING, "bold") + text(56, 43, sub, 11, ACCENT) +
                use("chevron-right", w - 26, 22, 16, colour="#7A7A7A"))
        return doc(w, h, body, defs)
    return draw


def overlay_words(words, symbol=None):
    """A tutorial hint laid over the player: dark glass, light words."""
    def draw(img):
        w, h = img.width, img.height
        body = (blur("ov", 2) + rect(4, 6, w - 8, h - 10, 10, "#000000", extra='opacity="0.6" filter="url(#ov)"') +
                rect(4, 4, w - 8, h - 10, 10, "#141414", "#FFFFFF", 1, 'fill-opacity="0.82" stroke-opacity="0.25"'))
        x = w / 2
        if symbol:
            body += use(symbol, 18, (h - 6) / 2 - 14, 28, colour=ACCENT)
            x += 16
        body += text(x, (h - 6) / 2 + 6, words, 16, HEADING, "bold", "middle")
        return doc(w, h, body)
    return draw


def welcome_header(img):
    w, h = img.width, img.height
    defs = vgrad("wh", (0, "#000000", 0.85), (0.75, "#000000", 0.6), (1, "#000000", 0))
    body = (rect(0, 0, w, h, 0, "url(#wh)") + text(w / 2, 32, "Welcome to Kelvo", 22, HEADING, "bold", "middle") +
            text(w / 2, 54, "Every picture is alive: click to refocus it, drag to look round it.", 13, BODY, anchor="middle"))
    return doc(w, h, body, defs)


def new_badge(img):
    w, h = img.width, img.height
    return doc(w, h, rect(1, 2, w - 2, h - 3, (h - 3) / 2, "#000000", extra='opacity="0.5"') +
               rect(1, 1, w - 2, h - 3, (h - 3) / 2, ACCENT) + text(w / 2, 19.5, "NEW", 14, "#FFFFFF", "bold", "middle",
                                                                      'letter-spacing="1.5"'))


def facebook_login(img):
    w, h = img.width, img.height
    defs = vgrad("fb", (0, "#5B7BC0", 1), (1, "#3B5998", 1))
    body = (rect(0.5, 1, w - 1, h - 2, 4, "#000000", extra='opacity="0.4"') + rect(0.5, 0.5, w - 1, h - 2, 4, "url(#fb)", "#2D4373", 1) +
            rect(8, 8, 22, 22, 3, "#FFFFFF") + text(20.5, 27, "f", 20, "#3B5998", "bold", "middle") +
            f'<path d="M38 7 V{h - 8}" stroke="#2D4373"/>' + text(46 + (w - 46) / 2 - 4, 24, "Log in with Facebook", 12, "#FFFFFF", "bold", "middle"))
    return doc(w, h, body, defs)


def share_tile(service):
    def draw(img):
        w, h = img.width, img.height
        if service == "kelvo":
            mark = use("logo", 11, (h - 30) / 2, 30)
        else:
            mark = rect(11, (h - 30) / 2, 30, 30, 5, "#3B5998") + text(26, h / 2 + 9, "f", 24, "#FFFFFF", "bold", "middle")
        return doc(w, h, rect(0, 0, 52, h, 0, "url(#tl)") + mark, hgrad("tl", (0, "#FFFFFF", 0.05), (1, "#FFFFFF", 0)))
    return draw


def library_bg(img):
    w, h = img.width, img.height
    return doc(w, h, rect(0.5, 0.5, w - 1, h - 1, 3, PANEL_DEEP, "#414141", 1) + f'<path d="M3 1.5 H{w - 3}" stroke="#FFFFFF" stroke-opacity="0.06"/>')


def dropdown_menu(img):
    w, h = img.width, img.height
    defs = blur("dm", 1.5)
    body = (rect(1.5, 2.5, w - 3, h - 3, 5, "#000000", extra='opacity="0.7" filter="url(#dm)"') +
            rect(1, 1, w - 2, h - 3, 5, "#2A2A2A", "#121212", 1) + f'<path d="M6 2.5 H{w - 6}" stroke="#FFFFFF" stroke-opacity="0.08"/>')
    return doc(w, h, body, defs)


def share_container(img):
    w, h = img.width, img.height
    return doc(w, h, rect(0.5, 0.5, w - 1, h - 1, 5, "#262626", "#3E3E3E", 1) +
               f'<path d="M5 1.5 H{w - 5}" stroke="#FFFFFF" stroke-opacity="0.05"/>')


# --- The table's drawings ---------------------------------------------------

def drawing(img):
    n = img.name[:-4]
    fixed = {
        "waiting_spinner_small": lambda i: strip_busy(i, ACCENT, True),
        "waiting_spinner_50x1000": lambda i: strip_busy(i, ACCENT, True),
        "spinner_small": lambda i: strip_busy(i, ACCENT),
        "progress_spinner_50x1000": strip_progress,
        "progress_spinner_small": strip_progress,
        "progress_spinner_full": progress_full,
        "thumb_frame_normal": thumb_frame(False),
        "thumb_frame_selected": thumb_frame(True),
        "thumbnail_starred_icon": icon("star", ICON_HOT, badge="#1B1B1B"),
        "thumbnail_parallax_icon": icon("planes", ICON_HOT, badge="#1B1B1B"),
        "oneUp_icon_starred_filled": icon("star", ACCENT, badge="#1B1B1B"),
        "oneUp_icon_parallax_filled": icon("planes", ACCENT, badge="#1B1B1B"),
        "exclamation_mark_icon": icon("exclamation", ALERT, 0.06),
        "thumb_logo": thumb_logo,
        "thumb_see_more": see_more,
        "thumb_drag_number_container": number_container,
        "drag_thumb_insertion_marker": insertion_marker(True),
        "drag_event_insertion_marker": insertion_marker(False),
        "carousel_fade_left": fade("left"),
        "carousel_fade_right": fade("right"),
        "carousel_side_pic_shadow": picture_shadow(3, 1, 3, 5, 0.7),
        "carousel_main_pic_shadow": picture_shadow(7, 3, 7, 11, 0.85),
        "carousel_main_side_shadow_left": side_shadow("left"),
        "carousel_main_side_shadow_right": side_shadow("right"),
        "top_bar_bg": bar_bg("top"),
        "bottom_bar_bg": bar_bg("bottom"),
        "bottom_bar_bg_win": bar_bg("bottom_win"),
        "zoom_slider_bg": slider_track,
        "zoom_slider_handle_normal": slider_handle(False),
        "zoom_slider_handle_pressed": slider_handle(True),
        "edit_background_active": field(True),
        "edit_background_inactive": field(False),
        "form_field_background": form_field,
        "checkbox_shareform": checkbox,
        "checkmark_shareform": checkmark,
        "arrow_up_signin": triangle("up", "#CBCBCB"),
        "arrow_down_cbcbcb": triangle("down", "#CBCBCB"),
        "scrollbar_track": scrollbar("track"),
        "scrollbar_handle": scrollbar("handle"),
        "scrollbar_handle_pressed": scrollbar("pressed"),
        "progress_bar_background_small": progress_track,
        "progress_bar_background_large": progress_track,
        "progress_bar_fill_large": progress_fill,
        "progress_bar_hatching": hatching,
        "progress_panel_background": raised_panel("#2C2C2C", 6, "#444444"),
        "divider": divider,
        "popup_background": raised_panel(PANEL, 8),
        "arrow_event": arrow("down", "#8A8A8A", 10),
        "arrow_event_selected": arrow("down", "#FFFFFF", 10),
        "events_divider": story_bar(False),
        "events_divider_selected": story_bar(True),
        "events_divider_gripper_normal": gripper(False),
        "events_divider_gripper_selected": gripper(True),
        "main_pic_star": icon("star", ACCENT, 0.08),
        "infoPanel_star_filled": icon("star", ACCENT),
        "infoPanel_star_empty": icon("star-outline", ICON),
        "infoPanel_parallax_filled": icon("planes", ACCENT),
        "infoPanel_parallax_empty": icon("planes-outline", ICON),
        "infoPanel_manual_lines": manual_lines,
        "filter_separator_dotted": dotted,
        "bar_process": bar_icon("process"),
        "bar_star": bar_icon("star"),
        "bar_share": bar_icon("share"),
        "bar_delete": bar_icon("trash"),
        "bar_rotate_left": bar_icon("rotate-left"),
        "bar_rotate_right": bar_icon("rotate-left", mirror=True),
        "bar_edof": bar_icon("edof"),
        "bar_info": bar_icon("info"),
        "bar_filters": bar_icon("filters"),
        "back_button": back_button,
        "progress_info_button": progress_info,
        "view_toggle_bg": toggle_bg,
        "view_toggle_selected": toggle_selected,
        "view_toggle_star": icon("star", ICON),
        "view_toggle_stacks": icon("planes", ICON),
        "ftu_banner_1": banner("logo", "New to Kelvo?", "See how living pictures work"),
        "ftu_banner_2": banner("planes", "Tips for great depth", "Take pictures that come alive"),
        "parallaxFTU_arrow_previous": circle_arrow("previous"),
        "parallaxFTU_arrow_next": circle_arrow("next"),
        "parallaxFTU_dot_on": dot(True),
        "parallaxFTU_dot_off": dot(False),
        "notification_well": well,
        "notification_starred": notification_icon("star", ACCENT),
        "notification_usb": notification_icon("usb"),
        "notification_about": notification_icon("info"),
        "notification_alert": notification_icon("alert", ALERT),
        "notification_delete": notification_icon("trash"),
        "notification_camera_update": notification_icon("update", ACCENT),
        "notification_desktop_update": notification_icon("monitor", ICON_HOT, ("update", ACCENT)),
        "notification_update_no_battery": notification_icon("battery-low"),
        "notification_update_no_internet": notification_icon("no-internet"),
        "notification_upload": notification_icon("upload", ACCENT),
        "notification_parallaxed": notification_icon("planes", ACCENT),
        "notification_arrow_left": arrow("left", BODY),
        "notification_arrow_right": arrow("right", BODY),
        "process_dialog_notification_main": notification_banner("process"),
        "filters_panel_notification_main": notification_banner("filters"),
        "about_kelvo_logo": logo,
        "about_kelvo_title": about_title,
        "corrupt_library_icon": library_icon(False),
        "corrupt_library_icon_done": library_icon(True),
        "depth_indicator_main": help_page("depth"),
        "filter_help_main": help_page("filters"),
        "process_dialog_header_ftu": process_header(True),
        "process_dialog_header_revisit": process_header(False),
        "process_dialog_footer": process_footer,
        "process_dialog_try_one": process_label("planes-outline", "Try one picture", "Process one to see the effect"),
        "process_dialog_selected_pictures": process_label("list", "Selected pictures", "The pictures you selected"),
        "process_dialog_starred": process_label("star", "Starred pictures", "Every picture you starred", ACCENT),
        "process_dialog_great_depth": process_label("planes", "Great depth", "The pictures with the most depth", ACCENT),
        "process_dialog_all_pictures": process_label("library", "All pictures", "Every picture in the library"),
        "process_dialog_row_single_bg_normal": process_row("single"),
        "process_dialog_row_top_bg_normal": process_row("top"),
        "process_dialog_row_middle_bg_normal": process_row("middle"),
        "process_dialog_row_bottom_bg_normal": process_row("bottom"),
        "ftu_demod_header_before": centred_words("Backing up your camera",
                                                 ["Keep it connected while its calibration is copied."]),
        "ftu_demod_header_after": centred_words("Your camera is backed up",
                                                ["Its calibration is safe on this computer."]),
        "ftu_demod_error_general": centred_words("The backup did not finish",
                                                 ["Connect the camera again to retry,", "or skip it for now."],
                                                 icon_symbol="alert", icon_colour=ALERT),
        "ftu_demod_error_space": centred_words("Not enough disk space",
                                               ["Free some space on this computer,", "then connect the camera again."],
                                               icon_symbol="alert", icon_colour=ALERT),
        "parallaxFTU_main_bg": raised_panel("#222222", 8),
        "parallaxFTU_welcome_header_bg": welcome_header,
        "parallaxFTU_newBadge": new_badge,
        "parallaxFTU_graphic_1": overlay_words("Click where you want the focus", None),
        "parallaxFTU_graphic_3": overlay_words("Drag to shift the perspective", None),
        "parallaxFTU_parallax_graphic": orbit,
        "button_dropdown_normal": button("dropdown", "normal"),
        "button_dropdown_active": button("dropdown", "active"),
        "button_dropdown_pressed": button("dropdown", "pressed"),
        "button_dropdown_menu": dropdown_menu,
        "login_with_facebook": facebook_login,
        "sign_in_divider_vertical": vertical_divider,
        "or": or_badge,
        "fb_pic_border": fb_border,
        "share_image_shadow": share_shadow,
        "share_container_background": share_container,
        "share_tile_kelvo": share_tile("kelvo"),
        "share_tile_facebook": share_tile("facebook"),
        "libraryMgmt_kelvo_logo": icon("logo", margin=0.05),
        "libraryMgmt_bg": library_bg,
    }
    if n in fixed:
        return fixed[n](img)
    if img.kind == "outline":
        return outline_square(img)
    if n.startswith("thumbnail_depthIndicator_"):
        return depth_marks(img, int(n[-1]), True)
    if n.startswith("infoPanel_depth_indicator_"):
        return depth_marks(img, int(n[-1]), False)
    if n.startswith("close_button_"):
        return close_button(n[len("close_button_"):])(img)
    if n.startswith("button_blue_") or n.startswith("button_gray_"):
        _, colour, state = n.split("_")
        return button(colour, state)(img)
    if n.startswith("filter_"):
        return filter_button(img, n[len("filter_"):])
    if n.endswith("_80x960"):
        return filter_strip(img, n[:-len("_80x960")])
    if n.startswith("ftu_camera_"):
        return camera_picture(n[len("ftu_camera_"):])(img)
    raise SystemExit(f"render.py: no drawing for {img.name}")


SYMBOLS = symbols()

# The program's icon: the mark alone, square, at the theme's usual sizes.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def program_icon(size):
    return doc(size, size, use("logo", 0, 0, size))


def render(rsvg, svg_path, png_path):
    subprocess.run([rsvg, "--format=png", "-o", png_path, svg_path], check=True)


def parts(svg):
    """A document of doc() split into its own definitions and its body."""
    start = svg.index(SYMBOLS) + len(SYMBOLS)
    end = svg.index("</defs>", start)
    return svg[start:end], svg[end + len("</defs>"):svg.rindex("</svg>")]


def sheet(entries):
    """One document holding many images side by side, each in a viewport of
    its own at whole pixels, their ids made unique; returns it with each
    image's place. Starting rsvg-convert and its fonts once for all of them
    is what makes the build's render step cheap."""
    width, x, y, row, defs, bodies, places = 2048, 0, 0, 0, [], [], []
    for n, (img, svg) in enumerate(sorted(entries, key=lambda e: (-e[0].height, e[0].name))):
        own, body = parts(svg)
        for name in set(re.findall(r'id="([^"]+)"', own + body)):
            own, body = (re.sub(f'(?<=id=")({re.escape(name)})(?=")|(?<=#){re.escape(name)}(?=[")\'])',
                                f"i{n}-{name}", t) for t in (own, body))
        if x + img.width > width:
            x, y, row = 0, y + row + 2, 0
        places.append((img, x, y))
        defs.append(own)
        bodies.append(f'<svg x="{x}" y="{y}" width="{img.width}" height="{img.height}" '
                      f'viewBox="0 0 {img.width} {img.height}">{body}</svg>')
        x, row = x + img.width + 2, max(row, img.height)
    return doc(width, y + row, "".join(bodies), "".join(defs)), places


def main(argv):
    images = load_table()
    if len(argv) == 2 and argv[1] == "--list":
        for img in images:
            print(img.name)
        return 0
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[1]
    rsvg = argv[2] if len(argv) == 3 else "rsvg-convert"
    sources = os.path.join(folder, "svg")
    os.makedirs(sources, exist_ok=True)
    together, alone = [], []
    for img in images:
        svg = drawing(img)
        svg_path = os.path.join(sources, img.name[:-4] + ".svg")
        with open(svg_path, "w", encoding="utf-8") as out:
            out.write(svg)
        # rsvg-convert gives a filter or a mask a surface the size of the
        # whole document: those images render on their own.
        if "<filter" in parts(svg)[0] + parts(svg)[1] or "<mask" in svg:
            alone.append((svg_path, os.path.join(folder, img.name)))
        else:
            together.append((img, svg))
    theme = os.path.join(folder, "icons", "hicolor")
    os.makedirs(os.path.join(theme, "scalable", "apps"), exist_ok=True)
    with open(os.path.join(theme, "scalable", "apps", "kelvo.svg"), "w", encoding="utf-8") as out:
        out.write(program_icon(256))
    for size in ICON_SIZES:
        apps = os.path.join(theme, f"{size}x{size}", "apps")
        os.makedirs(apps, exist_ok=True)
        svg_path = os.path.join(sources, f"kelvo_{size}.svg")
        with open(svg_path, "w", encoding="utf-8") as out:
            out.write(program_icon(size))
        alone.append((svg_path, os.path.join(apps, "kelvo.png")))
    sheet_svg, places = sheet(together)
    sheet_path = os.path.join(sources, "sheet.svg")
    with open(sheet_path, "w", encoding="utf-8") as out:
        out.write(sheet_svg)
    # Three at a time, the build's job limit: the sheet and the others.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        jobs = [pool.submit(render, rsvg, sheet_path, sheet_path[:-4] + ".png")]
        jobs += [pool.submit(render, rsvg, *job) for job in alone]
        for job in jobs:
            job.result()
    from PIL import Image as Picture
    with Picture.open(sheet_path[:-4] + ".png") as whole:
        whole.load()
        for img, x, y in places:
            whole.crop((x, y, x + img.width, y + img.height)).save(os.path.join(folder, img.name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
