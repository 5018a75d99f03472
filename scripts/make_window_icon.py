#!/usr/bin/env python3
"""Draws the desktop icon (data/plyswap.svg) as the console window's icon.

The window gives its icon to the window manager as pixels (_NET_WM_ICON):
this draws the icon's shapes (rectangles with rounded corners, polygons and
paths of straight lines, filled or stroked with round joins and caps) at a
few sizes, 8 by 8 samples a pixel, and writes the pixels as a C++ table.
The program then needs nothing to draw its icon at run time.

Usage: make_window_icon.py SVG OUTPUT.h    writes the table
       make_window_icon.py SVG TABLE.h --check
                                          fails when the table is not what
                                          the drawing gives now
"""
import math
import re
import sys
import xml.etree.ElementTree as ElementTree

SIZES = (16, 32, 48)
SAMPLES = 8  # per pixel side
SVG = "{http://www.w3.org/2000/svg}"


def colour(text):
    if text is None or text == "none":
        return None
    match = re.fullmatch(r"#([0-9a-fA-F]{6})", text.strip())
    if not match:
        raise ValueError("unsupported colour " + text)
    value = int(match.group(1), 16)
    return (value >> 16 & 255, value >> 8 & 255, value & 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


class Rect:
    def __init__(self, node, style):
        self.x = float(node.get("x", 0))
        self.y = float(node.get("y", 0))
        self.w = float(node.get("width"))
        self.h = float(node.get("height"))
        self.r = float(node.get("rx", 0))
        self.style = style

    def distance(self, px, py):
        """Signed distance to the outline: negative inside."""
        hx, hy = self.w / 2, self.h / 2
        qx = abs(px - (self.x + hx)) - (hx - self.r)
        qy = abs(py - (self.y + hy)) - (hy - self.r)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - self.r

    def paint(self, px, py):
        d = self.distance(px, py)
        found = None
        if self.style["fill"] is not None and d <= 0:
            found = self.style["fill"]
        if self.style["stroke"] is not None and abs(d) <= self.style["width"] / 2:
            found = self.style["stroke"]
        return found


class Lines:
    """A polygon (closed) or a path of straight lines, stroked with round
    joins and caps: the points within half the width of a segment."""

    def __init__(self, points, closed, style):
        self.segments = list(zip(points, points[1:]))
        if closed:
            self.segments.append((points[-1], points[0]))
        self.style = style

    def paint(self, px, py):
        if self.style["stroke"] is None:
            return None
        half = self.style["width"] / 2
        for (ax, ay), (bx, by) in self.segments:
            if segment_distance(px, py, ax, ay, bx, by) <= half:
                return self.style["stroke"]
        return None


def path_points(d):
    points = []
    tokens = re.findall(r"[MLHV]|-?\d+(?:\.\d+)?", d)
    i = 0
    x = y = 0.0
    while i < len(tokens):
        command = tokens[i]
        if command in "ML":
            x, y = float(tokens[i + 1]), float(tokens[i + 2])
            i += 3
        elif command == "H":
            x = float(tokens[i + 1])
            i += 2
        elif command == "V":
            y = float(tokens[i + 1])
            i += 2
        else:
            raise ValueError("unsupported path " + d)
        points.append((x, y))
    return points


def shapes_of(node, inherited, found):
    style = dict(inherited)
    if node.get("fill") is not None:
        style["fill"] = colour(node.get("fill"))
    if node.get("stroke") is not None:
        style["stroke"] = colour(node.get("stroke"))
    if node.get("stroke-width") is not None:
        style["width"] = float(node.get("stroke-width"))
    tag = node.tag.replace(SVG, "")
    if tag == "rect":
        found.append(Rect(node, style))
    elif tag == "polygon":
        numbers = [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", node.get("points"))]
        found.append(Lines(list(zip(numbers[0::2], numbers[1::2])), True, style))
    elif tag == "path":
        found.append(Lines(path_points(node.get("d")), False, style))
    for child in node:
        shapes_of(child, style, found)


def draw(svg_path, size):
    root = ElementTree.parse(svg_path).getroot()
    view = [float(v) for v in root.get("viewBox").split()]
    shapes = []
    shapes_of(root, {"fill": (0, 0, 0), "stroke": None, "width": 1.0}, shapes)
    scale = view[2] / size
    pixels = []
    for row in range(size):
        for column in range(size):
            red = green = blue = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = view[0] + (column + (sx + 0.5) / SAMPLES) * scale
                    py = view[1] + (row + (sy + 0.5) / SAMPLES) * scale
                    found = None
                    for shape in shapes:
                        found = shape.paint(px, py) or found
                    if found is not None:
                        red += found[0]
                        green += found[1]
                        blue += found[2]
                        covered += 1
            if covered == 0:
                pixels.append(0)
                continue
            alpha = round(255 * covered / (SAMPLES * SAMPLES))
            pixels.append(alpha << 24 | round(red / covered) << 16 | round(green / covered) << 8
                          | round(blue / covered))
    return pixels


def table(svg_path):
    lines = [
        "// Generated by scripts/make_window_icon.py from data/plyswap.svg: do not",
        "// edit. The console window's icon as the window manager takes it",
        "// (_NET_WM_ICON): for each size its width, its height and its pixels, row",
        "// by row, each 0xAARRGGBB with straight alpha.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "inline constexpr std::uint32_t windowIconCardinals[] = {",
    ]
    for size in SIZES:
        lines.append("    // %d by %d" % (size, size))
        lines.append("    %d, %d," % (size, size))
        pixels = draw(svg_path, size)
        for start in range(0, len(pixels), 6):
            lines.append("    " + " ".join("0x%08x," % p for p in pixels[start:start + 6]))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--check"):
        sys.exit(__doc__)
    made = table(sys.argv[1])
    if len(sys.argv) == 4:
        with open(sys.argv[2]) as kept:
            if kept.read() != made:
                sys.exit("%s is not what %s draws: run scripts/make_window_icon.py"
                         % (sys.argv[2], sys.argv[1]))
        return
    with open(sys.argv[2], "w") as out:
        out.write(made)


if __name__ == "__main__":
    main()
