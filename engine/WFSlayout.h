#pragma once

#include <string>
#include <vector>

// The loudspeaker layout: where every loudspeaker stands, the closed polygon of array
// segments (used to tell on which side of the array a source lies), the room outline, and
// the distances that size the rendering. Positions are metres relative to the centre of the
// listening area, x to the right and y up; loudspeakers and segments are listed clockwise so
// that the listening area lies on their right-hand side. Read-only once loaded.

struct SpeakerChannel
{
    float x = 0.0f, y = 0.0f;
    int renderer = 0;           // 1 for every loudspeaker the file lists, 0 for an entry it left empty
    float nx = 0.0f, ny = 0.0f; // unit normal, pointing into the listening area
    float weight = 0.0f;
};

// One vertex of the array polygon; segment k runs from vertex k to vertex k + 1 (the last
// one back to vertex 0).
struct SpeakerSegment
{
    float x = 0.0f, y = 0.0f;
    float ux = 0.0f, uy = 0.0f; // unit direction towards the next vertex
};

struct RoomWall
{
    float x = 0.0f, y = 0.0f;
};

// The longest path (maxDistance + addDistance) a layout may ask the delay lines to hold, in
// metres: 2^17 samples at 48 kHz, 2^20 up to 384 kHz. The layout reader refuses more; the
// renderers never size a line for more.
inline constexpr float maxLongestPathMetres = 500.0f;

class WFSlayout
{
public:
    virtual ~WFSlayout() = default;

    // Normals of the loudspeakers (through their two neighbours, turned a quarter turn
    // clockwise) and directions of the segments, from the positions read.
    void computeDerivedGeometry();

    int nchannel = 0;
    int nsegment = 0;
    float speakerDistance = 0.0f; // half-width of the transition zone around the array
    float maxDistance = 0.0f;     // width of the square area the position parameters span
    float addDistance = 0.0f;     // path length added to every loudspeaker delay
    std::vector<SpeakerChannel> channels;
    std::vector<SpeakerSegment> segments;
    std::vector<RoomWall> walls;
    std::string filePath;   // empty when the file did not parse
    std::string parseError; // the XML reader's message when it did not
};
