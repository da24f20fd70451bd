// A loudspeaker layout file, the one file format a user writes by hand, along the whole path a
// load takes short of audio: the reader (the framework's XML parser, then the layout's own
// rules), the derived geometry, the renderers' output mapping and delay-line length, and the
// driving function for sources all over the area the position parameters span, on every
// loudspeaker and at the centre. A file the reader refuses still goes through: the processor
// installs the empty layout it gives and renders with it.
//
// Every record entry a renderer would mix must be a finite gain with a delay the delay lines
// can serve, and the lines must have a length.

#include "core/LayoutFile.h"
#include "engine/DrivingFunction.h"
#include "engine/Source.h"
#include "engine/Units.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{
// The processor's settings when a host has prepared it at 48 kHz in blocks of 512.
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 512;
constexpr int rendererId = 1; // what the processor uses while its state names no other

// Positions across the area, in parameter units: 0, 100 / 6, … 100 in each direction.
constexpr int gridSteps = 7;

void checkRecord (const ParameterRecord& record, float x, float y, const DrivingContext& context)
{
    SORVANE_FUZZ_CHECK (record.x == x && record.y == y);
    SORVANE_FUZZ_CHECK (std::isfinite (record.gain));

    for (int m = 0; m < context.noutp; ++m)
    {
        const auto& entry = record.out[(size_t) m];
        SORVANE_FUZZ_CHECK (std::isfinite (entry.gainEq));
        SORVANE_FUZZ_CHECK (std::isfinite (entry.gainLow));
        SORVANE_FUZZ_CHECK (entry.delay >= context.shortestDelay && entry.delay <= context.longestDelay);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const ScratchFile scratch ("layout", ".xml");
    scratch.write (data, size);

    // The reader parses the file, applies the layout's rules and derives the geometry, exactly
    // as a load does.
    const auto layout = LayoutFile::read (scratch.file);
    SORVANE_FUZZ_CHECK (layout != nullptr);
    SORVANE_FUZZ_CHECK (layout->parseError.empty() || layout->channels.empty());

    Source::Settings settings;
    settings._fsamp = sampleRate;
    settings._fsize = blockSize;
    settings._layout = layout.get();
    settings.mapOutputs (*layout, rendererId);
    SORVANE_FUZZ_CHECK (settings._noutp >= 0 && settings._noutp <= maxOutputs);

    // Every renderer allocates two delay lines of this length when the layout is installed.
    SORVANE_FUZZ_CHECK (Source::lineLengthFor (settings) > 0);

    const auto context = settings.drivingContext();
    static ParameterRecord record;

    const auto render = [&] (float x, float y) {
        computeParameterRecord (x, y, 1.0f, context, record);
        checkRecord (record, x, y, context);
    };

    // The area the position parameters span is maxDistance wide, centred on the origin.
    const double width = layout->maxDistance;

    for (int i = 0; i < gridSteps; ++i)
        for (int j = 0; j < gridSteps; ++j)
            render ((float) sorvane::units::metresFromPosition (100.0 * i / (gridSteps - 1), width),
                    (float) sorvane::units::metresFromPosition (100.0 * j / (gridSteps - 1), width));

    // On a loudspeaker (the distance to it vanishes) for every one that can be rendered, and at
    // the centre (the direction outwards vanishes).
    for (size_t k = 0; k < layout->channels.size() && k < (size_t) maxOutputs; ++k)
        render (layout->channels[k].x, layout->channels[k].y);

    render (0.0f, 0.0f);
    return 0;
}
