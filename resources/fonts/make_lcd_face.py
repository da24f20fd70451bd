#!/usr/bin/env python3
"""Derives the LCD display's face, SorvaneSegments-Regular.ttf, from DSEG14 Classic Regular.

The LCD shows layout paths and OSC addresses, so it must draw every printable ASCII
character. DSEG14 Classic (Debian's fonts-dseg) has fourteen-segment glyphs for all of them
but # ; [ ] { }; its space is a narrow gap meant to sit beside ':' in clock readings, which
runs the words of a status line together, and its '.' is a decimal point with no width of its
own, laid over the digit before it, which a file name's dot must not be. This script adds the
six glyphs, each lit from the face's own segment outlines (those of its all-segments glyph '~'
and the dot of its ':'), gives the space a whole cell like every other character, and gives
the '.' a narrow cell of its own, as wide as the ':' and its dot where the ':' has its dots:

    #  the right-hand and centre verticals, the middle bar and the bottom bar
    ;  the comma's diagonal with the colon's dot above it
    [  top, left-hand verticals, bottom (as on any fourteen-segment display, like C)
    ]  top, right-hand verticals, bottom
    {  the centre verticals with the left half of the middle bar
    }  the centre verticals with the right half of the middle bar

The SIL Open Font License reserves the name "DSEG" for the original, so the modified face is
named "Sorvane Segments" (resources/fonts/DSEG-LICENSE.txt). It is kept in the repository;
run this only to change it, from the repository root, with Debian's fonts-dseg and
python3-fonttools installed:

    /usr/bin/python3 resources/fonts/make_lcd_face.py
"""
from pathlib import Path

from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

SOURCE = Path("/usr/share/fonts/truetype/dseg/DSEG14Classic-Regular.ttf")
OUT = Path(__file__).resolve().parent / "SorvaneSegments-Regular.ttf"
FAMILY = "Sorvane Segments"

# The centres of the fourteen segments in the source's units: a top, b/c right upper/lower,
# d bottom, e/f left lower/upper, g1/g2 middle left/right, h/j upper diagonals, i/l centre
# upper/lower, k/m lower diagonals.
SEGMENT_CENTRES = {
    "a": (408, 953), "b": (670, 732), "c": (670, 267), "d": (408, 46),
    "e": (145, 267), "f": (145, 732), "g1": (270, 500), "g2": (545, 499),
    "h": (276, 727), "i": (408, 704), "j": (539, 727), "k": (276, 273),
    "l": (408, 296), "m": (539, 273),
}

NEW_GLYPHS = {
    # character: (glyph name, segments lit)
    "#": ("numbersign", ["b", "c", "d", "g1", "g2", "i", "l"]),
    ";": ("semicolon", ["k"]),
    "[": ("bracketleft", ["a", "f", "e", "d"]),
    "]": ("bracketright", ["a", "b", "c", "d"]),
    "{": ("braceleft", ["i", "l", "g1"]),
    "}": ("braceright", ["i", "l", "g2"]),
}


def contours_of(glyph_set, name):
    """The glyph's outline as one recording per closed contour."""
    pen = RecordingPen()
    glyph_set[name].draw(pen)
    contours, current = [], []
    for op, args in pen.value:
        current.append((op, args))
        if op in ("closePath", "endPath"):
            contours.append(current)
            current = []
    return contours


def bounds(contour):
    points = [p for _, args in contour for p in args if p is not None]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def centre(contour):
    x0, y0, x1, y1 = bounds(contour)
    return (x0 + x1) / 2, (y0 + y1) / 2


def replay(contour, pen):
    for op, args in contour:
        getattr(pen, op)(*args)


def main():
    # The source's timestamp is kept, so that the same source always gives the same file.
    font = TTFont(SOURCE, recalcTimestamp=False)
    glyph_set = font.getGlyphSet()
    cmap = font.getBestCmap()
    cell = font["hmtx"][cmap[ord("8")]][0]

    # Every segment of the all-segments glyph, by name.
    segments = {}
    for contour in contours_of(glyph_set, cmap[ord("~")]):
        cx, cy = centre(contour)
        name = min(SEGMENT_CENTRES, key=lambda s: (SEGMENT_CENTRES[s][0] - cx) ** 2 + (SEGMENT_CENTRES[s][1] - cy) ** 2)
        assert name not in segments, f"two contours near segment {name}"
        segments[name] = contour
    assert len(segments) == 14, "the all-segments glyph should have fourteen contours"

    # The colon's upper dot, moved to stand above the comma's upper end.
    colon_dots = sorted(contours_of(glyph_set, cmap[ord(":")]), key=lambda c: -centre(c)[1])
    dot = colon_dots[0]
    comma_top_x = bounds(segments["k"])[2]
    dot_x = centre(dot)[0]

    glyf, hmtx = font["glyf"], font["hmtx"]

    for character, (name, lit) in NEW_GLYPHS.items():
        assert ord(character) not in cmap, f"the source already has {character!r}"
        pen = TTGlyphPen(None)
        for s in lit:
            replay(segments[s], pen)
        if character == ";":
            replay(dot, TransformPen(pen, (1, 0, 0, 1, comma_top_x - dot_x - 20, 0)))
        glyph = pen.glyph()
        glyph.recalcBounds(glyf)
        glyf[name] = glyph  # appended to the glyph order
        hmtx[name] = (cell, glyph.xMin)
        for table in font["cmap"].tables:
            if table.isUnicode():
                table.cmap[ord(character)] = name

    # A whole blank cell for the space, as on a real display.
    hmtx["space"] = (cell, 0)

    # The '.' in a cell as wide as the ':', its dot where the ':' has its dots.
    period = cmap[ord(".")]
    colon_advance, colon_lsb = hmtx[cmap[ord(":")]]
    dot_shift = colon_lsb - glyf[period].xMin
    pen = TTGlyphPen(None)
    for contour in contours_of(glyph_set, period):
        replay(contour, TransformPen(pen, (1, 0, 0, 1, dot_shift, 0)))
    glyph = pen.glyph()
    glyph.recalcBounds(glyf)
    glyf[period] = glyph
    hmtx[period] = (colon_advance, glyph.xMin)

    # The licence's Reserved Font Name stays with the original.
    names = font["name"]
    version = names.getDebugName(5)
    for record in list(names.names):
        if record.nameID in (1, 3, 4, 6, 16, 17, 19):
            names.removeNames(nameID=record.nameID)
    names.setName(FAMILY, 1, 3, 1, 0x409)
    names.setName(f"{FAMILY} Regular; derived from DSEG14 Classic Regular {version}", 3, 3, 1, 0x409)
    names.setName(f"{FAMILY} Regular", 4, 3, 1, 0x409)
    names.setName(FAMILY.replace(" ", "") + "-Regular", 6, 3, 1, 0x409)
    names.setName(
        "A Modified Version of DSEG14 Classic Regular by keshikan: glyphs for # ; [ ] { } lit from "
        "its own segments, a whole cell for the space and a narrow one for the full stop.", 10, 3, 1, 0x409)
    names.setName(FAMILY, 1, 1, 0, 0)
    names.setName(f"{FAMILY} Regular", 4, 1, 0, 0)
    names.setName(FAMILY.replace(" ", "") + "-Regular", 6, 1, 0, 0)

    font["OS/2"].usFirstCharIndex = min(c for t in font["cmap"].tables if t.isUnicode() for c in t.cmap)
    font.save(OUT)
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
