#include "engine/DrivingFunction.h"

#include "engine/Point.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using sorvane::Point;

float dot (Point<float> a, Point<float> b) { return a.x * b.x + a.y * b.y; }
float length (Point<float> a) { return std::hypot (a.x, a.y); }

// Signed distance of a point from a line with unit direction u, given the offset o from the
// point to any point of the line: positive when the point lies on the left of u.
float sideOf (Point<float> o, Point<float> u) { return o.x * u.y - o.y * u.x; }

Point<float> position (const SpeakerChannel& c) { return { c.x, c.y }; }
Point<float> normal (const SpeakerChannel& c) { return { c.nx, c.ny }; }
Point<float> position (const SpeakerSegment& s) { return { s.x, s.y }; }
Point<float> direction (const SpeakerSegment& s) { return { s.ux, s.uy }; }

struct NearestVertex
{
    int index = 0;
    float distance = 1.0e10f;
};

// The array vertex closest to the source. On a tie the vertex listed first wins.
NearestVertex findNearestVertex (const std::vector<SpeakerSegment>& segments, Point<float> source)
{
    NearestVertex nearest;

    for (size_t k = 0; k < segments.size(); ++k)
    {
        const auto h = length (position (segments[k]) - source);

        if (h < nearest.distance)
            nearest = { (int) k, h };
    }

    return nearest;
}

// How far the source is from the array, judged from the two segments that meet at the
// nearest vertex: positive outside the listening area (on the left of the clockwise
// segments), negative inside it. A zero-length segment has no direction and so puts the
// source on neither side of itself.
float arrayDistance (const std::vector<SpeakerSegment>& segments, NearestVertex nearest, Point<float> source)
{
    const auto count = (int) segments.size();
    const auto& vertex = segments[nearest.index];
    const auto& previous = segments[nearest.index > 0 ? nearest.index - 1 : count - 1];

    const auto o = position (vertex) - source;
    const auto after = direction (vertex);    // the segment starting at the vertex
    const auto before = direction (previous); // the segment ending there

    const auto fromBefore = sideOf (o, before);
    const auto fromAfter = sideOf (o, after);

    if (fromBefore < 0.0f && fromAfter < 0.0f)
        return std::max (fromBefore, fromAfter); // inside both: the nearer line bounds the area
    if (dot (after, o) < 0.0f)
        return fromAfter; // alongside the segment that starts at the vertex
    if (dot (before, o) > 0.0f)
        return fromBefore;   // alongside the segment that ends there
    return nearest.distance; // in the outer corner: the vertex itself is the nearest point
}

enum class Region
{
    outside,    // ordinary virtual source behind the loudspeakers
    inside,     // focused source in the listening area
    transition, // cross-fade of both, near the array
};

// A focused source radiates only away from the centre, except close to it, where the wave
// fronts would have nowhere to go: the window opens fully at the centre and is shut from
// half a metre on.
float radiationWindow (float distanceFromCentre) { return 1.0f - std::min (1.0f, 2.0f * distanceFromCentre); }

struct Placement
{
    Region region = Region::outside;
    Point<float> ordinary; // where the ordinary source is rendered
    Point<float> focus;    // where the focused source is rendered
    float fade = 1.0f;     // share of the ordinary rendering: 0 at the inner edge of the zone, 1 at the outer
    float window = 0.0f;
};

// Near the array neither rendering works on its own: both are rendered for positions pushed
// out of the zone along the line from the centre through the source, and cross-faded.
Placement placeSource (Point<float> source, float distanceFromCentre, Point<float> outwards, float v, float halfWidth)
{
    Placement p;

    if (v >= halfWidth)
    {
        p.region = Region::outside;
        p.ordinary = source;
    }
    else if (v <= -halfWidth)
    {
        p.region = Region::inside;
        p.focus = source;
        p.fade = 0.0f;
        p.window = radiationWindow (distanceFromCentre);
    }
    else // only reachable with a zone of positive width, so v / halfWidth is defined
    {
        p.region = Region::transition;
        p.ordinary = source + (halfWidth - v) * outwards;
        p.focus = source - (halfWidth + v) * outwards;
        p.fade = (v / halfWidth + 1.0f) * 0.5f;
        p.window = radiationWindow (length (p.focus));
    }

    return p;
}

// One loudspeaker's share of one rendering: the gains of the equalised signal and of its
// low-passed copy, and the path length from the virtual position.
struct Share
{
    float eq = 0.0f, low = 0.0f;
    float path = 0.0f;
};

// The 2.5-dimensional amplitude cos φ × sqrt(r / ((r + D) × D)), referenced to the
// loudspeaker's own distance r from the centre; the low-passed copy falls off by a further
// 1 / sqrt((r + D) × D). A loudspeaker facing away from the source stays silent, which also
// covers a source sitting on the loudspeaker (D = 0).
Share ordinaryShare (const SpeakerChannel& speaker, float r, Point<float> source, float distanceFactor)
{
    Share share;
    const auto q = position (speaker) - source;
    share.path = length (q);
    const auto facing = dot (q, normal (speaker));

    if (facing > 0.0f)
    {
        const auto s = std::sqrt ((r + share.path) * share.path);
        share.eq = facing * (distanceFactor * std::sqrt (r) / s) / share.path;
        share.low = share.eq / s;
    }

    return share;
}

// The same amplitude for wave fronts converging on a focus in front of the loudspeaker,
// restricted to loudspeakers on the far side of the focus as seen from the centre (unless
// the radiation window has opened).
Share focusedShare (const SpeakerChannel& speaker, float r, Point<float> focus, Point<float> outwards, float window, float distanceFactor)
{
    Share share;
    const auto p = position (speaker) - focus;
    share.path = length (p);
    const auto facing = dot (p, normal (speaker));

    if (facing < 0.0f)
    {
        const auto k = dot (p, outwards) * (1.0f - window) / share.path + window;

        if (k > 0.0f)
        {
            const auto s = std::sqrt ((r + share.path) * share.path);
            share.eq = std::sqrt (k) * -facing * (distanceFactor * std::sqrt (r) / s) / share.path;
            share.low = share.eq / s;
        }
    }

    return share;
}

// Path length to delay: rounded to the nearest sample, the conversion truncating toward
// zero. Absurd geometry (a position light-years away) saturates instead of leaving the
// range of the result.
std::int32_t samples (float metres, float samplesPerMetre)
{
    constexpr auto limit = 2147483520.0f; // the largest float below 2^31
    const auto t = metres * samplesPerMetre + 0.5f;

    if (std::isnan (t))
        return 0;

    return (std::int32_t) std::clamp (t, -limit, limit);
}

void silence (ParameterRecord::Entry& entry) { entry = {}; }

ParameterRecord::Entry renderEntry (const SpeakerChannel& speaker, const Placement& placement, Point<float> outwards, float distanceFactor,
                                    float sourceGain, float addDistance, float samplesPerMetre)
{
    const auto r = length (position (speaker));
    const auto g = speaker.weight * sourceGain * 0.2f;
    const auto w = placement.fade;
    ParameterRecord::Entry entry;

    switch (placement.region)
    {
        case Region::outside:
        {
            const auto c = ordinaryShare (speaker, r, placement.ordinary, distanceFactor);
            entry.delay = samples (c.path + addDistance, samplesPerMetre);
            entry.gainEq = c.eq * g;
            entry.gainLow = c.low * g;
            break;
        }
        case Region::inside:
        {
            const auto f = focusedShare (speaker, r, placement.focus, outwards, placement.window, distanceFactor);
            entry.delay = samples (addDistance - f.path, samplesPerMetre);
            entry.gainEq = f.eq * g;
            entry.gainLow = f.low * g;
            break;
        }
        case Region::transition:
        {
            const auto c = ordinaryShare (speaker, r, placement.ordinary, distanceFactor);
            const auto f = focusedShare (speaker, r, placement.focus, outwards, placement.window, distanceFactor);
            entry.delay = samples (f.path * (w - 1.0f) + (w * c.path + addDistance), samplesPerMetre);
            entry.gainEq = (c.eq * w + f.eq * (1.0f - w)) * g;
            entry.gainLow = (c.low * w + f.low * (1.0f - w)) * g;
            break;
        }
    }

    // A source within a hair's breadth of a loudspeaker (or a gain near the float limit)
    // drives the amplitude past what a float holds; that loudspeaker is left silent rather
    // than passing infinity on to the mix.
    if (! (std::isfinite (entry.gainEq) && std::isfinite (entry.gainLow)))
        entry.gainEq = entry.gainLow = 0.0f;

    return entry;
}
} // namespace

void computeParameterRecord (float x, float y, float gain, const DrivingContext& context, ParameterRecord& record)
{
    record.x = x;
    record.y = y;
    record.gain = gain * 0.2f;

    const auto outputs = std::clamp (context.noutp, 0, maxOutputs);
    const auto* layout = context.layout;

    // Without an array polygon (for instance the empty layout left by a file that did not
    // parse) there is no inside or outside to render: every output stays silent, as it does
    // for a target that is not a number.
    const auto renderable = layout != nullptr && ! layout->segments.empty() && context.cindex != nullptr && std::isfinite (x) &&
        std::isfinite (y) && std::isfinite (gain);

    if (! renderable)
    {
        for (int m = 0; m < outputs; ++m)
            silence (record.out[(size_t) m]);
        return;
    }

    const Point<float> source { x, y };
    const auto d = length (source);
    const auto u = d + 0.01f;
    const Point<float> outwards { x / u, y / u }; // slightly short of unit length, and zero at the centre

    const auto nearest = findNearestVertex (layout->segments, source);
    const auto v = arrayDistance (layout->segments, nearest, source);
    const auto placement = placeSource (source, d, outwards, v, layout->speakerDistance);

    // Sources near the centre are boosted (about 5×), distant ones hardly at all.
    const auto distanceFactor = (u + 5.0f) / (u + 1.0f);
    const auto samplesPerMetre = context.sampleRate / speedOfSound;
    const auto speakerCount = (std::int32_t) layout->channels.size();

    for (int m = 0; m < outputs; ++m)
    {
        auto& entry = record.out[(size_t) m];
        const auto speaker = context.cindex[m];

        // -1: the output carries no loudspeaker of this renderer.
        if (speaker < 0 || speaker >= speakerCount)
        {
            silence (entry);
            continue;
        }

        entry = renderEntry (layout->channels[(size_t) speaker], placement, outwards, distanceFactor, gain, layout->addDistance,
                             samplesPerMetre);
        entry.delay = std::clamp (entry.delay, context.shortestDelay, context.longestDelay);
    }
}

void visitDelayGrid (const DrivingContext& context, float width, float step, const std::function<void (const PositionDelays&)>& visit)
{
    auto unlimited = context;
    unlimited.shortestDelay = std::numeric_limits<std::int32_t>::min();
    unlimited.longestDelay = std::numeric_limits<std::int32_t>::max();

    auto record = std::make_unique<ParameterRecord>();
    const auto half = std::max (width, 0.0f) * 0.5f;
    const auto points = step > 0.0f ? std::min (1 + (int) (2.0f * half / step), 1024) : 1;
    const auto outputs = std::clamp (context.noutp, 0, maxOutputs);

    for (int i = 0; i < points; ++i)
        for (int j = 0; j < points; ++j)
        {
            PositionDelays at;
            at.x = points > 1 ? -half + 2.0f * half * (float) i / (float) (points - 1) : 0.0f;
            at.y = points > 1 ? -half + 2.0f * half * (float) j / (float) (points - 1) : 0.0f;
            computeParameterRecord (at.x, at.y, 1.0f, unlimited, *record);

            at.shortest = std::numeric_limits<std::int32_t>::max();
            at.longest = std::numeric_limits<std::int32_t>::min();
            for (int m = 0; m < outputs; ++m)
            {
                const auto& entry = record->out[(size_t) m];
                if (entry.gainEq == 0.0f && entry.gainLow == 0.0f)
                    continue; // a loudspeaker that does not play reads nothing
                at.shortest = std::min (at.shortest, entry.delay);
                at.longest = std::max (at.longest, entry.delay);
            }
            at.plays = at.shortest <= at.longest;
            if (! at.plays)
                at.shortest = at.longest = 0;
            visit (at);
        }
}

DelayReach delayReach (const DrivingContext& context, float width, float step)
{
    DelayReach reach { std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min() };
    visitDelayGrid (context, width, step, [&reach] (const PositionDelays& at) {
        if (! at.plays)
            return;
        reach.shortest = std::min (reach.shortest, at.shortest);
        reach.longest = std::max (reach.longest, at.longest);
    });

    if (reach.shortest > reach.longest)
        reach = {};
    return reach;
}
