/*
 * Builds a fixed square array for tests. The position table fills the channels, and the polygon's
 * points are picked from the same table by index, so the two can't drift apart. Derived geometry
 * is computed last, once the layout's other values are set.
 */
#include "tests/support/SquareLayout.h"

#include <utility>

namespace sorvane::test
{
WFSlayout square16()
{
    const float positions[16][2] = {
        { -1.5f, 2.0f },  { -0.5f, 2.0f },  { 0.5f, 2.0f },  { 1.5f, 2.0f },  { 2.0f, 1.5f },   { 2.0f, 0.5f },
        { 2.0f, -0.5f },  { 2.0f, -1.5f },  { 1.5f, -2.0f }, { 0.5f, -2.0f }, { -0.5f, -2.0f }, { -1.5f, -2.0f },
        { -2.0f, -1.5f }, { -2.0f, -0.5f }, { -2.0f, 0.5f }, { -2.0f, 1.5f },
    };
    // First and last loudspeaker of each side; keeping them in clockwise order makes the polygon
    // follow the sides and cut across the corners.
    const int segmentRefs[] = { 0, 3, 4, 7, 8, 11, 12, 15 };

    WFSlayout layout;

    for (int i = 0; i < 16; ++i)
    {
        SpeakerChannel c;
        c.x = positions[i][0];
        c.y = positions[i][1];
        c.renderer = 1;
        layout.channels.push_back (c);
    }

    for (int ref : segmentRefs)
    {
        SpeakerSegment s;
        s.x = positions[ref][0];
        s.y = positions[ref][1];
        layout.segments.push_back (s);
    }

    for (auto [wx, wy] : { std::pair { -3.0f, 3.0f }, { 3.0f, 3.0f }, { 3.0f, -3.0f }, { -3.0f, -3.0f } })
    {
        RoomWall w;
        w.x = wx;
        w.y = wy;
        layout.walls.push_back (w);
    }

    layout.nchannel = 16;
    layout.nsegment = 8;
    layout.speakerDistance = 0.5f;
    layout.maxDistance = 10.0f;
    layout.addDistance = 3.0f;
    layout.computeDerivedGeometry();
    return layout;
}
} // namespace sorvane::test
