// A moving source as a listener in the room hears it. A 500 Hz tone moves on a line at 6 m/s
// and on a circle at one turn a second, outside the default array; the processor renders it
// offline, and the free-field simulation gives the pressure at listening points inside the
// array. Demodulated by the Doppler phase of a real source on the same path, what is left must
// be the tone alone: nothing at the rate of the motion's steps (fs / 2048, about 23 Hz) or
// elsewhere 20-400 Hz away from it, and a frequency that follows the real source's over 50 ms.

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
};

std::vector<Listening> listen (Path path, bool steadyMotion, const std::vector<field::Point>& listeners)
{
    const auto tone = renderMovingTone (path, steadyMotion, 2.6);
    field::DopplerOptions options;
    options.tone = tone.tone;
    options.start = 0.5; // the step into motion behind
    options.duration = 2.0;

    std::vector<Listening> heard;
    for (const auto& at : listeners)
    {
        const auto pressure = field::pressureAt (*tone.layout, tone.outputs, tone.rate, at);
        const auto analysis = field::analyseDoppler (pressure, tone.rate, at, tone.path, options);
        EXPECT_GT (analysis.meanShift, 1.0) << "the listener must hear the source move";
        heard.push_back ({ analysis.spuriousDb, analysis.meanError / analysis.meanShift });
    }
    return heard;
}

TEST (Listening, AMovingSourceGlidesInPitchWithNoVibrato)
{
    struct Row
    {
        const char* what;
        Path path;
    };
    const std::vector<field::Point> listeners { { 0.0, 0.0 }, { -2.0, -1.5 }, { 2.5, 1.0 } };

    for (const auto& row : { Row { "a line at 6 m/s", Path::line }, Row { "a circle at one turn a second", Path::circle } })
    {
        SCOPED_TRACE (row.what);
        const auto steady = listen (row.path, true, listeners);
        const auto staircase = listen (row.path, false, listeners);

        for (size_t k = 0; k < listeners.size(); ++k)
        {
            const auto where = "listening at (" + std::to_string (listeners[k].x) + ", " + std::to_string (listeners[k].y) + ")";
            SCOPED_TRACE (where);
            EXPECT_LE (steady[k].spuriousDb, -40.0);
            EXPECT_LE (steady[k].relativeError, 0.05);

            // The same measure hears the vibrato of a motion taken in steps.
            EXPECT_GT (staircase[k].spuriousDb, -40.0);
            EXPECT_GT (staircase[k].relativeError, 0.05);

            std::cout << row.what << ", " << where << ": spurious " << steady[k].spuriousDb << " dB (in steps "
                      << staircase[k].spuriousDb << " dB), frequency error " << 100.0 * steady[k].relativeError
                      << " % of the shift (in steps " << 100.0 * staircase[k].relativeError << " %)\n";
        }
    }
}
} // namespace
