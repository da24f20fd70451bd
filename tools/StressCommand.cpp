/*
 * Runs a plug-in under load from two threads and then checks that it still plays. One thread
 * processes noise blocks without pause while the other prepares the plug-in anew or restores valid
 * and damaged chunks at random. A mutex keeps preparation and processing apart, while restoring
 * deliberately takes no lock. After both threads have joined, the valid state is restored and play
 * measures the output. The exit status is ok if the samples checked were finite and the last
 * stretch was not silent.
 */
#include "core/StateFormat.h"
#include "tools/ChunkMutations.h"
#include "tools/Commands.h"

#include "tools/Numbers.h"
#include "tools/PluginHost.h"
#include "tools/ToolStatus.h"

#include "core/PluginState.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace sorvane::tool
{
namespace
{
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
// The largest size must not exceed the 4096 samples the audio thread allocates for its buffer.
constexpr int blockSizes[] = { 64, 256, 512, 1024, 4096 };

struct Options
{
    juce::File plugin;
    juce::Array<juce::File> layouts;
    int steps = 200;
    std::uint32_t seed = 1;
};

// What the second thread restores: the plug-in's chunk naming each layout, and damaged ones.
std::vector<juce::MemoryBlock> chunksFrom (const juce::MemoryBlock& valid, const Options& options, std::mt19937& random)
{
    std::vector<juce::MemoryBlock> chunks;
    // parse insists on at least one layout, so the list returned is not empty and the remainder
    // taken with its size in runStress is defined.
    for (const auto& layout : options.layouts)
        chunks.push_back (withLayout (valid, layout));
    for (auto& damaged : damagedChunks (valid, random))
        chunks.push_back (std::move (damaged));
    return chunks;
}

// Plays noise on the first input in blocks of `block` for `seconds`; the energy of the last
// quarter second at the outputs, and whether every sample was finite.
double play (PluginHost& host, int channels, double rate, int block, double seconds, bool& finite)
{
    juce::AudioBuffer<float> buffer (channels, block);
    juce::Random noise (11);
    const auto blocks = (int) (seconds * rate / block);
    // Counted in whole blocks: at 48 kHz and 512 samples, 2.5 s is 234 blocks and the last 23 are
    // measured. A block longer than a quarter second would leave none to measure.
    const auto counted = (int) (0.25 * rate / block);
    double energy = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, noise.nextFloat() - 0.5f);
        host.processBlock (buffer);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
            {
                const auto v = (double) buffer.getSample (c, i);
                // Can only turn false, so the caller must set it to true first.
                finite = finite && std::isfinite (v);
                if (b >= blocks - counted)
                    energy += v * v;
            }
    }
    return energy;
}

int parse (const juce::StringArray& args, Options& options)
{
    if (args.isEmpty())
        return usageFail ("stress needs a plug-in path");

    options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);

    // Options come in pairs of name and value, hence the step of two; a repeated --layout adds to
    // the list.
    for (int i = 1; i < args.size(); i += 2)
    {
        if (i + 1 >= args.size())
            return usageFail ("stress: " + args[i] + " needs a value");

        const auto& value = args[i + 1];
        if (args[i] == "--layout")
        {
            options.layouts.add (juce::File::getCurrentWorkingDirectory().getChildFile (value));
        }
        else if (args[i] == "--steps" || args[i] == "--seed")
        {
            const auto n = number (value);
            // The upper bound keeps the casts below within range, and comparing with floor turns
            // away fractions such as 2.5.
            if (! n || *n < 1 || *n > 1e6 || *n != std::floor (*n))
                return usageFail ("stress: " + args[i] + " takes a whole number from 1 to 1000000");
            if (args[i] == "--steps")
                options.steps = (int) *n;
            else
                options.seed = (std::uint32_t) *n;
        }
        else
        {
            return usageFail ("stress: unknown option " + args[i]);
        }
    }

    if (options.layouts.isEmpty())
        return usageFail ("stress needs at least one --layout");

    for (const auto& layout : options.layouts)
        if (! layout.existsAsFile())
            return fail ("no such layout file: " + layout.getFullPathName());

    return ok;
}
} // namespace

int runStress (const juce::StringArray& args)
{
    Options options;
    if (const auto status = parse (args, options); status != ok)
        return status;

    int status = ok;
    auto host = loadOrReport (options.plugin.getFullPathName(), status);
    if (host == nullptr)
        return status;

    // Held by pointer so that it can end before the summary is printed; otherwise the summary
    // would go to standard error too.
    auto chatter = std::make_unique<PlugInChatterToStderr>();
    const auto facts = host->facts();
    // Blocks are processed in place, so the buffer needs room for whichever side has more
    // channels.
    const auto channels = juce::jmax (facts.inputs, facts.outputs);

    // The first layout, prepared at 48 kHz in blocks of 512: the chunk the plug-in reports then
    // is the valid state the run starts from and comes back to.
    auto startChunk = host->getChunk();
    if (! startChunk)
    {
        chatter.reset();
        return fail ("the plug-in gives no state chunk");
    }
    const auto valid = withLayout (*startChunk, options.layouts[0]);
    host->setChunk (valid);
    host->prepareToPlay (48000.0, 512);

    std::mt19937 random (options.seed);
    const auto chunks = chunksFrom (valid, options, random);

    // Preparing happens between blocks, as hosts do it (the transport holds the audio thread);
    // chunks are restored whenever the second thread gets to it, blocks running or not.
    std::mutex transport;
    // Not atomic: once the threads run, it is read and written under `transport`.
    int preparedBlock = 512;
    std::atomic<bool> done { false }, allFinite { true };
    std::atomic<int> blocks { 0 }, preparations { 0 }, restores { 0 };

    std::thread audio ([&] {
        // Each thread has its own generator, because one generator shared between them would be a
        // data race. The seed repeats the sequence of steps, but not how the two threads
        // interleave.
        std::mt19937 lengths (options.seed + 1);
        juce::AudioBuffer<float> buffer (channels, 4096);
        while (! done.load())
        {
            const std::lock_guard<std::mutex> hold (transport);
            // A length from 1 to the prepared size, as hosts may send short blocks but not longer
            // ones than they announced.
            const auto n = 1 + (int) (lengths() % (std::uint32_t) preparedBlock);
            // The last argument avoids reallocating: the storage of 4096 samples made above is
            // kept for shorter blocks.
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            // The remainder runs from 0 to 2000, which maps to -1 to 1.
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, (float) (lengths() % 2001) / 1000.0f - 1.0f);
            host->processBlock (buffer);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        allFinite = false;
            ++blocks;
        }
    });

    std::thread hostThread ([&] {
        std::mt19937 steps (options.seed + 2);
        for (int step = 0; step < options.steps; ++step)
        {
            if (steps() % 2 == 0)
            {
                const auto rate = rates[steps() % std::size (rates)];
                const auto block = blockSizes[steps() % std::size (blockSizes)];
                // Waits for a running block to finish. preparedBlock changes under the same lock,
                // so the audio thread cannot draw a length from a size the plug-in is not prepared
                // for.
                const std::lock_guard<std::mutex> hold (transport);
                host->prepareToPlay (rate, block);
                preparedBlock = block;
                ++preparations;
            }
            else
            {
                const auto& chunk = chunks[steps() % chunks.size()];
                host->setChunk (chunk);
                ++restores;
            }
            // Pauses 0 to 4 ms, so that steps fall at varying points of the blocks.
            std::this_thread::sleep_for (std::chrono::milliseconds (steps() % 5));
        }
        // Ends the audio loop, which has no count of its own; without this its join would wait
        // forever.
        done = true;
    });

    hostThread.join();
    audio.join();

    // Back to the valid state: it must play again.
    host->setChunk (valid);
    // No lock is needed here, as both threads have ended.
    host->prepareToPlay (48000.0, 512);
    bool finite = true;
    const auto energy = play (*host, channels, 48000.0, 512, 2.5, finite);
    // Joins the findings of the threaded run and the final playback, so a bad sample in either
    // fails the command.
    const auto finiteAll = allFinite.load() && finite;
    chatter.reset();

    std::cout << "stress: " << blocks.load() << " blocks of 1 to 4096 samples, " << preparations.load()
              << " preparations at 44.1, 48 and 96 kHz, " << restores.load() << " chunks restored (" << options.seed << " seed)\n"
              << "outputs:  " << (finiteAll ? "every sample finite" : "NOT FINITE") << "\n"
              << "restored: " << (energy > 0.0 ? "plays again" : "SILENT") << " (last quarter second: " << energy << ")\n";

    return finiteAll && energy > 0.0 ? ok : failed;
}
} // namespace sorvane::tool
