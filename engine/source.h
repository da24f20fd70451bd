#pragma once

#include "drivingfunction.h"
#include "wfslayout.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Per source, from the motion timer (message thread) to the renderer (audio thread). Each
// value is stored and loaded on its own, relaxed: a renderer may see x of one tick with y of
// the previous one, which a 42 ms motion step makes inaudible.
struct SourceTarget
{
    std::atomic<float> x { 0.0f }; // metres from the centre of the area
    std::atomic<float> y { 0.0f };
    std::atomic<float> gain { 0.0f }; // linear; 0 when muted, soloed away or at -72 dB
};

// Engine-wide settings every renderer of one plug-in instance reads. They belong to the
// instance, not to the process: a host that runs several instances side by side, each with
// its own layout, sample rate and block size, must not have one instance's load re-point
// another's renderers (or leave them pointing at a layout that instance has destroyed).
struct Source
{
    struct Settings
    {
        float _fsamp = 48000.0f; // sample rate, Hz
        int _fsize = 0;          // prepared block size, samples
        int _delta = 2048;       // parameter period, samples
        int _noutp = 0;          // output channels rendered
        const WFSlayout* _layout = nullptr;
        std::vector<std::int32_t> _cindex = std::vector<std::int32_t> ((size_t) maxOutputs, -1); // output -> loudspeaker

        // Output channel m carries loudspeaker m when that loudspeaker belongs to this
        // renderer number; loudspeakers beyond the last output are not rendered.
        void mapOutputs (const WFSlayout& layout, int rendererId);

        DrivingContext drivingContext() const { return { _layout, _cindex.data(), _noutp, _fsamp }; }
    };
};
