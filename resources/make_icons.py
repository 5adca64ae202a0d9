#!/usr/bin/python3
"""Draws the launcher's icon (an open cardboard box with a blue arrow going into it)
at the seven icon sizes and writes the icon group that names them.

    make_icons.py OUTDIR         icon16.png ... icon256.png and icongroup.bin in OUTDIR
    make_icons.py --docs DOCDIR  icon-256.png and icon-32.png for the README

The output depends on nothing but this file and zlib, so every build draws the same
images. Pure Python: the shapes are polygons, filled with exact horizontal coverage
and 16 sub-rows per pixel row, which gives the anti-aliased edges.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SUBROWS = 16


# ---- geometry, in a unit square with y pointing down ------------------------------

def signed_area(poly):
    return sum(x0 * y1 - x1 * y0
               for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1])) / 2


def offset(poly, d):
    """Moves every edge outwards by d (inwards for negative d). Corners are mitred,
    except that an outward miter longer than 1.5 d is cut off square."""
    n = len(poly)
    # Outward normals depend on the winding.
    sign = 1 if signed_area(poly) > 0 else -1
    lines = []
    for i in range(n):
        (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
        ex, ey = x1 - x0, y1 - y0
        length = math.hypot(ex, ey)
        lines.append(((sign * ey / length, -sign * ex / length), (ex / length, ey / length)))
    out = []
    for i in range(n):
        vx, vy = poly[i]
        (n0x, n0y), (u0x, u0y) = lines[i - 1]
        (n1x, n1y), (u1x, u1y) = lines[i]
        # Miter point: v + d * m, where m has unit projection on both normals.
        mx, my = n0x + n1x, n0y + n1y
        k = mx * n0x + my * n0y
        mx, my = mx / k, my / k
        if d > 0 and math.hypot(mx, my) > 1.5:
            # Square cap at distance d from the vertex, across the corner's bisector.
            bx, by = mx / math.hypot(mx, my), my / math.hypot(mx, my)
            h = (1 - (bx * n0x + by * n0y)) / (bx * u0x + by * u0y) if (bx * u0x + by * u0y) else 0
            out.append((vx + d * (n0x + u0x * h), vy + d * (n0y + u0y * h)))
            h = (1 - (bx * n1x + by * n1y)) / (bx * u1x + by * u1y) if (bx * u1x + by * u1y) else 0
            out.append((vx + d * (n1x + u1x * h), vy + d * (n1y + u1y * h)))
        else:
            out.append((vx + d * mx, vy + d * my))
    return out


def clip(poly, window):
    """Sutherland-Hodgman: the part of poly inside the convex polygon window."""
    sign = 1 if signed_area(window) > 0 else -1
    out = poly
    for (ax, ay), (bx, by) in zip(window, window[1:] + window[:1]):
        def inside(p):
            return sign * ((bx - ax) * (p[1] - ay) - (by - ay) * (p[0] - ax)) >= 0

        def cut(p, q):
            dx, dy = q[0] - p[0], q[1] - p[1]
            den = (bx - ax) * dy - (by - ay) * dx
            t = ((ax - p[0]) * (by - ay) - (ay - p[1]) * (bx - ax)) / -den
            return (p[0] + dx * t, p[1] + dy * t)

        src, out = out, []
        for i, p in enumerate(src):
            q = src[(i + 1) % len(src)]
            if inside(p):
                out.append(p)
                if not inside(q):
                    out.append(cut(p, q))
            elif inside(q):
                out.append(cut(p, q))
    return out


def shifted(poly, dx, dy):
    return [(x + dx, y + dy) for x, y in poly]


# ---- the picture -----------------------------------------------------------------

def picture(size):
    """Layers from back to front: (r, g, b, polygon), in unit coordinates."""
    # Outlines at least about one pixel wide, so the small sizes keep their shape.
    line = max(0.022, 1.1 / size)
    seam = line * 0.45

    back, left, front, right = (0.5, 0.40), (0.10, 0.56), (0.5, 0.72), (0.90, 0.56)
    depth = 0.23
    opening = [back, right, front, left]
    left_face = [left, front, (front[0], front[1] + depth), (left[0], left[1] + depth)]
    right_face = [front, right, (right[0], right[1] + depth), (front[0], front[1] + depth)]
    # The two back flaps stand open, leaning outwards from the rim.
    lean, rise = 0.065, 0.14
    left_flap = [left, back, (back[0] - lean, back[1] - rise), (left[0] - lean, left[1] - rise)]
    right_flap = [back, right, (right[0] + lean, right[1] - rise), (back[0] + lean, back[1] - rise)]

    inner = offset(opening, -seam)
    # Inside the opening: the inner sides of the two back walls and the floor.
    inner_left = clip([left, back] + shifted([back, left], 0, depth), inner)
    inner_right = clip([back, right] + shifted([right, back], 0, depth), inner)
    floor = clip(shifted(opening, 0, depth), inner)

    shaft, head, top, neck, tip = 0.10, 0.24, 0.06, 0.41, 0.80
    arrow = [(0.5 - shaft, top), (0.5 + shaft, top), (0.5 + shaft, neck), (0.5 + head, neck),
             (0.5, tip), (0.5 - head, neck), (0.5 - shaft, neck)]
    arrow_fill = offset(arrow, -seam * 0.3)
    arrow_light = clip(arrow_fill, [(0, 0), (0.5, 0), (0.5, 1), (0, 1)])

    outline = (74, 44, 18)
    arrow_line = (18, 56, 124)
    layers = []
    for face in (left_flap, right_flap, opening, left_face, right_face):
        layers.append((outline, offset(face, line)))
    layers += [
        ((232, 184, 116), offset(left_flap, -seam)),
        ((214, 162, 92), offset(right_flap, -seam)),
        ((160, 104, 48), inner),
        ((160, 104, 48), inner_left),
        ((128, 80, 36), inner_right),
        ((98, 62, 28), floor),
        (arrow_line, offset(arrow, line)),
        ((40, 118, 222), arrow_fill),
        ((86, 156, 240), arrow_light),
    ]
    for face in (left_face, right_face):
        layers.append((outline, offset(face, line)))
    layers += [
        ((218, 152, 74), offset(left_face, -seam)),
        ((182, 118, 52), offset(right_face, -seam)),
    ]
    return layers


# ---- rendering -------------------------------------------------------------------

def coverage(poly, size):
    """Fraction of each pixel that poly covers, row by row."""
    pts = [(x * size, y * size) for x, y in poly]
    edges = [(p, q) for p, q in zip(pts, pts[1:] + pts[:1]) if p[1] != q[1]]
    top = max(0, int(min(y for _, y in pts)))
    bottom = min(size, int(math.ceil(max(y for _, y in pts))))
    rows = {}
    weight = 1.0 / SUBROWS
    for row in range(top, bottom):
        cov = [0.0] * (size + 1)
        full = [0.0] * (size + 1)
        for k in range(SUBROWS):
            y = row + (k + 0.5) / SUBROWS
            xs = sorted(x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                        for (x0, y0), (x1, y1) in edges
                        if min(y0, y1) <= y < max(y0, y1))
            for a, b in zip(xs[0::2], xs[1::2]):
                a, b = max(0.0, min(size, a)), max(0.0, min(size, b))
                ia, ib = int(a), int(b)
                if ia == ib:
                    cov[ia] += (b - a) * weight
                    continue
                cov[ia] += (ia + 1 - a) * weight
                full[ia + 1] += weight
                full[ib] -= weight
                cov[ib] += (b - ib) * weight
        run = 0.0
        for i in range(size):
            run += full[i]
            cov[i] += run
        rows[row] = cov[:size]
    return rows


def render(size):
    """Premultiplied RGBA floats, composited front over back, as 8-bit straight RGBA."""
    px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    for (r, g, b), poly in picture(size):
        if len(poly) < 3:
            continue
        for row, cov in coverage(poly, size).items():
            base = row * size
            for i, a in enumerate(cov):
                if a <= 0.0:
                    continue
                a = min(a, 1.0)
                p = px[base + i]
                keep = 1.0 - a
                p[0] = r * a + p[0] * keep
                p[1] = g * a + p[1] * keep
                p[2] = b * a + p[2] * keep
                p[3] = a + p[3] * keep
    out = bytearray()
    for r, g, b, a in px:
        if a <= 0.0:
            out += b'\0\0\0\0'
            continue
        out += bytes((min(255, round(r / a)), min(255, round(g / a)),
                      min(255, round(b / a)), min(255, round(a * 255))))
    return bytes(out)


# ---- PNG and icon group ----------------------------------------------------------

def chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data
            + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))


def filtered(rgba, size):
    """Each row with the PNG filter that leaves the smallest sum of magnitudes."""
    stride = size * 4
    prev = bytes(stride)
    out = bytearray()
    for y in range(size):
        cur = rgba[y * stride:(y + 1) * stride]
        best = None
        for ftype in range(5):
            line = bytearray(stride)
            for i in range(stride):
                a = cur[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                if ftype == 0:
                    pred = 0
                elif ftype == 1:
                    pred = a
                elif ftype == 2:
                    pred = b
                elif ftype == 3:
                    pred = (a + b) >> 1
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (cur[i] - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in line)
            if best is None or score < best[0]:
                best = (score, ftype, line)
        out.append(best[1])
        out += best[2]
        prev = cur
    return bytes(out)


def png(size):
    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    idat = zlib.compress(filtered(render(size), size), 9)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')


def icon_group(images):
    """NEWHEADER and one RESDIR per image; image i has resource identifier i."""
    data = struct.pack('<HHH', 0, 1, len(images))
    for ident, (size, image) in enumerate(images, start=1):
        side = 0 if size == 256 else size
        data += struct.pack('<BBBBHHIH', side, side, 0, 0, 0, 32, len(image), ident)
    return data


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def main(argv):
    if len(argv) == 3 and argv[1] == '--docs':
        os.makedirs(argv[2], exist_ok=True)
        for size in (256, 32):
            write(os.path.join(argv[2], 'icon-%d.png' % size), png(size))
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    images = [(size, png(size)) for size in SIZES]
    for size, image in images:
        write(os.path.join(argv[1], 'icon%d.png' % size), image)
    write(os.path.join(argv[1], 'icongroup.bin'), icon_group(images))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
