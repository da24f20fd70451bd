// A moving source as a listener in the room hears it. A 500 Hz tone moves on a line at 6 m/s
// and on a circle at one turn a second, outside the default array; the processor renders it
// offline, and the free-field simulation gives the pressure at listening points inside the
// array. Demodulated by the Doppler phase of a real source on the same path, what is left must
// be the tone alone: nothing at the rate of the motion's steps (fs / 2048, about 23 Hz) or
// elsewhere 20-400 Hz away from it, and a frequency that follows the real source's over 50 ms,
// at the path's own speed; rendered as a bounce and played live.

#include "tests/support/MovingTone.h"
#include "tools/Doppler.h"
#include "tools/SoundField.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace sorvane::test;
namespace field = sorvane::field;

struct Listening
{
    double spuriousDb = 0.0;    // against the tone
    double relativeError = 0.0; // mean 50 ms frequency error over the mean Doppler shift
    double speed = 1.0;         // the fitted speed along the path, over the path's own
};

std::vector<Listening> listen (Path path, const Rendering& rendering, const std::vector<field::Point>& listeners)
{
    const auto tone = renderMovingTone (path, rendering, 2.6);
    field::DopplerOptions options;
    options.tone = tone.tone;
    options.start = 0.5; // the step into motion behind
    options.duration = 2.0;
    options.speedSearch = path == Path::circle ? 0.03 : 0.0;

    std::vector<Listening> heard;
    for (const auto& at : listeners)
    {
        const auto pressure = field::pressureAt (*tone.layout, tone.outputs, tone.rate, at);
        const auto analysis = field::analyseDoppler (pressure, tone.rate, at, tone.path, options);
        EXPECT_GT (analysis.meanShift, 1.0) << "the listener must hear the source move";
        heard.push_back ({ analysis.spuriousDb, analysis.meanError / analysis.meanShift, analysis.speed });
    }
    return heard;
}

std::vector<Listening> listen (Path path, bool steadyMotion, const std::vector<field::Point>& listeners)
{
    Rendering rendering;
    rendering.steadyMotion = steadyMotion;
    return listen (path, rendering, listeners);
}

const std::vector<field::Point> listeners { { 0.0, 0.0 }, { -2.0, -1.5 }, { 2.5, 1.0 } };

std::string where (const field::Point& at) { return "listening at (" + std::to_string (at.x) + ", " + std::to_string (at.y) + ")"; }

TEST (Listening, AMovingSourceGlidesInPitchWithNoVibrato)
{
    struct Row
    {
        const char* what;
        Path path;
    };
    for (const auto& row : { Row { "a line at 6 m/s", Path::line }, Row { "a circle at one turn a second", Path::circle } })
    {
        SCOPED_TRACE (row.what);
        const auto steady = listen (row.path, true, listeners);
        const auto staircase = listen (row.path, false, listeners);

        for (size_t k = 0; k < listeners.size(); ++k)
        {
            SCOPED_TRACE (where (listeners[k]));
            EXPECT_LE (steady[k].spuriousDb, -40.0);
            EXPECT_LE (steady[k].relativeError, 0.05);
            EXPECT_NEAR (steady[k].speed, 1.0, 0.001);

            // The same measure hears the vibrato of a motion taken in steps.
            EXPECT_GT (staircase[k].spuriousDb, -40.0);
            EXPECT_GT (staircase[k].relativeError, 0.05);

            std::cout << row.what << ", offline, " << where (listeners[k]) << ": spurious " << steady[k].spuriousDb << " dB (in steps "
                      << staircase[k].spuriousDb << " dB), frequency error " << 100.0 * steady[k].relativeError
                      << " % of the shift (in steps " << 100.0 * staircase[k].relativeError << " %), speed "
                      << 100.0 * (steady[k].speed - 1.0) << " % off\n";
        }
    }
}
} // namespace

TEST (Listening, LivePlaySoundsAsCleanAsABounceWhateverTheBlockSizeAndTheLoad)
{
    // Played live as a host plays: the blocks come from an audio thread at the pace of real
    // time, the host not reporting offline processing, while the message thread runs the
    // timers; with the machine otherwise idle, and with another thread busy and the message
    // thread stalling now and then. The motion follows the audio clock, so none of it may be
    // heard: the same figures as a bounce, and a circle turning at its exact speed.
    struct Row
    {
        const char* what;
        Path path;
        int block;
        bool underLoad;
    };
    std::vector<Row> rows;
    for (const auto block : { 512, 4096 })
        for (const auto underLoad : { false, true })
            for (const auto path : { Path::line, Path::circle })
                rows.push_back ({ path == Path::line ? "a line at 6 m/s" : "a circle at one turn a second", path, block, underLoad });
#if SORVANE_SANITIZED
    // Instrumented, the hardest case alone: real time is slow to wait for.
    rows = { { "a circle at one turn a second", Path::circle, 4096, true } };
#endif

    for (const auto& row : rows)
    {
        const auto how =
            std::string (row.what) + ", live in blocks of " + std::to_string (row.block) + (row.underLoad ? " under load" : ", idle");
        SCOPED_TRACE (how);
        Rendering rendering;
        rendering.live = true;
        rendering.paced = true;
        rendering.underLoad = row.underLoad;
        rendering.block = row.block;
        const auto heard = listen (row.path, rendering, listeners);

        for (size_t k = 0; k < listeners.size(); ++k)
        {
            SCOPED_TRACE (where (listeners[k]));
            EXPECT_LE (heard[k].spuriousDb, -40.0);
            EXPECT_LE (heard[k].relativeError, 0.05);
            if (row.path == Path::circle)
            {
                EXPECT_NEAR (heard[k].speed, 1.0, 0.001);
            }
            std::cout << how << ", " << where (listeners[k]) << ": spurious " << heard[k].spuriousDb << " dB, frequency error "
                      << 100.0 * heard[k].relativeError << " % of the shift, speed " << 100.0 * (heard[k].speed - 1.0) << " % off\n";
        }
    }
}
