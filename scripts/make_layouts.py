#!/usr/bin/env python3
"""Writes the example loudspeaker layouts in layouts/.

default-192.xml  a closed rectangular array of 192 loudspeakers, 0.18 m apart (56 on each long
                 side, 40 on each short side, 10.08 m x 7.2 m), listed clockwise with y up; the
                 array polygon runs through the first and last loudspeaker of every side.
square-16.xml    16 loudspeakers on a 4 m square, 1 m apart, for tests that reason by hand; the
                 array polygon runs through the outermost loudspeaker of every side.
"""
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "layouts"


def fmt(v):
    return f"{v:.4f}".rstrip("0").rstrip(".") if v != 0 else "0"


def side(start, direction, count, spacing):
    """Positions of `count` loudspeakers from `start`, half a spacing in from the corner."""
    sx, sy = start
    dx, dy = direction
    return [(sx + dx * spacing * (i + 0.5), sy + dy * spacing * (i + 0.5)) for i in range(count)]


def rectangle(width, height, along_width, along_height, spacing):
    w, h = width / 2, height / 2
    # Clockwise with y up: top edge left to right, right edge downwards, bottom right to left,
    # left edge upwards. The listening area lies on the right-hand side of this direction.
    sides = [
        side((-w, h), (1, 0), along_width, spacing),
        side((w, h), (0, -1), along_height, spacing),
        side((w, -h), (-1, 0), along_width, spacing),
        side((-w, -h), (0, 1), along_height, spacing),
    ]
    speakers, vertices = [], []
    for s in sides:
        vertices += [len(speakers), len(speakers) + len(s) - 1]
        speakers += s
    return speakers, vertices


def write(name, comment, speakers, vertices, walls, speaker_distance, max_distance, add_distance):
    lines = [f"<!-- {comment} -->",
             f'<WFSLayout speakerDistance="{fmt(speaker_distance)}" maxDistance="{fmt(max_distance)}" '
             f'addDistance="{fmt(add_distance)}">',
             f'  <chanlist nchannel="{len(speakers)}">']
    lines += [f'    <channel xpos="{fmt(x)}" ypos="{fmt(y)}" port="{i + 1}"/>' for i, (x, y) in enumerate(speakers)]
    lines += ["  </chanlist>", f'  <segmlist nsegment="{len(vertices)}">']
    lines += [f'    <segment channelRef="{v}"/>' for v in vertices]
    lines += ["  </segmlist>", f'  <room nwalls="{len(walls)}">']
    lines += [f'    <wall x="{fmt(x)}" y="{fmt(y)}"/>' for x, y in walls]
    lines += ["  </room>", "</WFSLayout>", ""]
    (OUT / name).write_text("\n".join(lines))


def main():
    OUT.mkdir(exist_ok=True)

    speakers, vertices = rectangle(10.08, 7.2, 56, 40, 0.18)
    write("default-192.xml",
          "192 loudspeakers, 0.18 m apart, on a 10.08 m x 7.2 m rectangle; room 1 m outside the array",
          speakers, vertices, [(-6.04, 4.6), (6.04, 4.6), (6.04, -4.6), (-6.04, -4.6)],
          speaker_distance=0.25, max_distance=24.0, add_distance=13.0)

    speakers, vertices = rectangle(4.0, 4.0, 4, 4, 1.0)
    write("square-16.xml",
          "16 loudspeakers, 1 m apart, on a 4 m square; the array polygon runs through the outermost loudspeaker of each side",
          speakers, vertices, [(-3, 3), (3, 3), (3, -3), (-3, -3)],
          speaker_distance=0.5, max_distance=10.0, add_distance=3.0)


if __name__ == "__main__":
    main()
