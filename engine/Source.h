#pragma once

#include "engine/DrivingFunction.h"
#include "engine/Limits.h"
#include "engine/SteadyMotion.h"
#include "engine/WFSlayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Per source, from the motion step to the renderer. Both run on the audio thread (the motion
// steps once per parameter period of rendered audio); the message thread writes it only while
// no audio is rendered (a source moved by hand while the host is stopped). Each value is stored
// and loaded on its own, relaxed: a renderer could see x of one step with y of the previous
// one, which a 42 ms motion step makes inaudible.
struct SourceTarget
{
    std::atomic<float> x { 0.0f }; // metres from the centre of the area
    std::atomic<float> y { 0.0f };
    std::atomic<float> gain { 0.0f }; // linear; 0 when muted, soloed away or at the gain floor
};

// The renderer of one virtual source. Once per block it turns the source's target into a
// parameter record (the driving function), pre-filters the input into two delay lines (the
// equalised signal and a low-passed copy), and mixes both lines into every loudspeaker output
// with that output's delay and gains, ramping from one record to the next.
class Source
{
public:
    // Engine-wide settings every renderer of one plug-in instance reads. They belong to the
    // instance, not to the process: a host that runs several instances side by side, each with
    // its own layout, sample rate and block size, must not have one instance's load re-point
    // another's renderers (or leave them pointing at a layout that instance has destroyed).
    struct Settings
    {
        float _fsamp = 48000.0f;               // sample rate, Hz
        int _fsize = 0;                        // prepared block size, samples
        int _delta = sorvane::parameterPeriod; // samples
        int _noutp = 0;                        // output channels rendered
        const WFSlayout* _layout = nullptr;
        std::vector<std::int32_t> _cindex = std::vector<std::int32_t> ((size_t) maxOutputs, -1); // output -> loudspeaker
        // Moving sources glide from one motion step to the next across the records in
        // between (engine/SteadyMotion.h), rather than taking each step in one ramp. On in
        // every instance; off only to hear or measure the difference.
        bool steadyMotion = true;

        // Output channel m carries loudspeaker m when that loudspeaker belongs to this
        // renderer number; loudspeakers beyond the last output are not rendered.
        void mapOutputs (const WFSlayout& layout, int rendererId);

        // What the driving function reads, with the delays limited to what the lines serve:
        // from 0 (the newest sample) to the longest path they hold beyond a whole block.
        DrivingContext drivingContext() const;
    };

    enum RampMode
    {
        Silent = 0,   // nothing is added
        Hold = 1,     // constant integer delays and gains
        GainRamp = 2, // gains move linearly, delays jump to the record's
        FullRamp = 3, // delays and gains move linearly, with an interpolated read
    };

    struct OutputState
    {
        float delay = 0.0f; // samples
        float gainEq = 0.0f;
        float gainLow = 0.0f;
    };

    // What scheduling still needs of a record after its ring slot has been handed back.
    struct RecordSummary
    {
        float x = 0.0f, y = 0.0f, gain = 0.0f;
    };

    // Allocates everything the audio thread will use, for the settings as they are now.
    explicit Source (const Settings& settings);

    // Adds this block's contribution of the source to outputs 0 .. _noutp - 1 (of the
    // `numOutputs` channels there are). `input` holds n samples; `outputs` are the host
    // buffer's channels, already cleared for this block. Any n from 1 to the line length works;
    // one record is computed per call and each lasts half the parameter period, so calls of
    // more samples than that outrun the records (the source then fades out until the next
    // call), and the processor never makes them.
    void renderBlock (const SourceTarget& target, const float* input, float* const* outputs, int numOutputs, int n);

    // renderBlock in steps, so that a caller rendering many sources can mix them output group
    // by output group: a group's output rows and its stretch of each source's lines then stay
    // in the nearest cache while every source adds into them, instead of every source making
    // a pass over all the outputs. For one piece of n samples:
    //
    //     source.beginPiece (target, input, numOutputs, n);          // every source
    //     do
    //         source.mixOutputs (outputs, first, end);               // every output group
    //     while (source.planMore());                                 // every source, until false
    //
    // beginPiece computes the record, writes the input into the lines and plans the piece's
    // ramp segments; mixOutputs adds the planned segments into outputs [first, end) and may
    // be called for the groups in any order, each output exactly once per plan; planMore plans
    // the segments that did not fit (only a piece longer than half the parameter period has
    // any) and returns false once the piece is done (and from then on until the next piece).
    void beginPiece (const SourceTarget& target, const float* input, int numOutputs, int n);
    void mixOutputs (float* const* outputs, int firstOutput, int endOutput);
    bool planMore();

    static constexpr int ringSize = 4;
    static constexpr int ringMask = ringSize - 1;
    static constexpr float silenceOffset = 1e-8f; // keeps the filters out of denormal range

    const Settings& settings;
    std::unique_ptr<ParameterRecord[]> ring;
    // Records computed and records consumed. They count one record per half parameter period
    // (a year at 192 kHz is about 3 billion samples, 3 million records, and an installation
    // runs longer): unsigned, so that they wrap round together and their difference, all that
    // is ever asked of them, stays right across the wrap.
    std::uint32_t written = 0;
    std::uint32_t read = 0;
    float coefA, coefB, coefC, coefLow;
    float stateA = 0.0f, stateB = 0.0f, stateC = 0.0f, stateLow = 0.0f;
    int lineLength;
    int writePos = 0;
    std::array<OutputState, maxOutputs> outState {};
    bool hasPrevRecord = false;
    RecordSummary prevRecord;
    const ParameterRecord* curRecord = nullptr;
    int rampLeft = 0;
    RampMode rampMode = Silent;
    int outputsRendered = 0;
    sorvane::motion::SteadyMotion glide; // where the next record is computed, for steady motion
    // Records the driving function computed; the others were copies of the record before, for
    // a source that had not moved, changed its gain or seen its context change since.
    std::uint32_t recordsComputed = 0;
    std::vector<float> eqLine;
    std::vector<float> lowLine;

    // Back to the state the renderer was built in, without allocating: empty lines, filters
    // at rest, no record queued or sounding, no glide in progress. The next record fades in.
    void reset();

    // The delay-line length for a layout: a power of two holding the longest path
    // (maxDistance + addDistance) plus a whole prepared block.
    static int lineLengthFor (const Settings& settings);

private:
    // A stretch of the piece over which one ramp runs, with what mixing it needs: planned
    // before any output is mixed, so that the outputs can be mixed in any grouping.
    struct Segment
    {
        int offset = 0; // first sample of the piece it covers
        int count = 0;
        RampMode mode = Silent;
        const ParameterRecord* record = nullptr; // the ramp's target; null while fading out
        float fraction = 0.0f;                   // count over what remained of the ramp
    };

    // A piece no longer than half the parameter period meets at most one ramp's end, so it
    // has at most two segments; longer pieces are planned in turns.
    static constexpr int maxSegments = 4;

    // What a record was computed from: the driving function gives the same record for the same
    // inputs, so a record whose inputs equal the last one's (bit for bit) is a copy of it.
    struct RecordInputs
    {
        float x = 0.0f, y = 0.0f, gain = 0.0f;
        DrivingContext context;
        bool sameAs (const RecordInputs& other) const;
    };

    void computeRecord (const SourceTarget& target);
    float jumpDistance() const;
    void writeLines (const float* input, int n);
    void planSegments();
    void schedule();
    void mixSegment (const Segment& segment, float* const* outputs, int firstOutput, int endOutput);
    void endRamp();

    RecordInputs lastInputs;
    bool lastInputsValid = false; // the newest record in the ring was computed from lastInputs

    int pieceLength = 0;
    int piecePlanned = 0;
    int numSegments = 0;
    bool pieceOpen = false; // between beginPiece and the planMore that ends the piece
    std::array<Segment, maxSegments> segments {};
};
