#pragma once

// What of an input sample may reach the renderer. Upstream plug-ins and damaged files do hand a
// host NaN, infinities and wild values; one such sample in a recursive filter's memory would
// stay there and sound on every loudspeaker the source drives from then on, and a value large
// enough would overflow the mix of many sources into an infinity. A sample that is not finite,
// or beyond `largestInputSample` (120 dB over full scale: no signal, only damage), is taken as
// silence. Every other sample passes unchanged, bit for bit.
namespace sorvane::dsp
{
inline constexpr float largestInputSample = 1.0e6f;

// The sample as the renderer takes it: itself, or silence.
inline float audibleSample (float sample) noexcept
{
    // False for NaN as for anything too large.
    return sample >= -largestInputSample && sample <= largestInputSample ? sample : 0.0f;
}
} // namespace sorvane::dsp
