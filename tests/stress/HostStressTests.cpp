// Host call sequences and threads as real hosts produce them, in the spirit of plug-in
// validators. Several instances run at once; each has an audio thread processing blocks of
// random length, and a host thread preparing it again at other rates and block sizes,
// restoring chunks (valid, damaged, naming other layouts) and setting parameters to any value,
// numbers or not. The test's own thread is the message thread: it loads layouts, ticks the
// publishing timer, opens and closes the editors and drives their menus and canvas.
//
// The sequence of calls is fixed by a seed and a step count (SORVANE_STRESS_STEPS in the
// environment overrides the count); the threads' interleaving is whatever the machine makes of
// it. Run under the sanitizers, any race, use after free or leak fails the run; anywhere, every
// output sample must be finite, every instance must play again once a valid state is restored,
// and the publishing timer must tick at the period of the rate last prepared.

#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "core/StateFormat.h"
#include "editor/PluginEditor.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"
#include "tools/ChunkMutations.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int instanceCount = 2;
constexpr std::uint32_t seed = 20261216;
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
constexpr int blockSizes[] = { 64, 333, 512, 1024, 4096 };
constexpr int maxBlock = 4096;

int stepCount()
{
    if (const char* text = std::getenv ("SORVANE_STRESS_STEPS"))
        return std::max (1, std::atoi (text));
    return 200;
}

// A state as a host stores it: `layout` to load, source 1 at (x, y), every other source muted.
juce::MemoryBlock chunkFor (const juce::File& layout, float x, float y)
{
    TestProcessor processor;
    auto set = [&processor] (const juce::String& id, float plain) {
        auto* p = processor.core().parameters().valueTreeState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    set ("XPos0", x);
    set ("YPos0", y);
    for (int i = 1; i < sorvane::plugin::variant().sources; ++i)
        set ("Mute" + juce::String (i), 1.0f);
    processor.core().parameters().setSetting (sorvane::stored::layoutFilePath, layout.getFullPathName());
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// The chunks the host threads restore: valid ones naming each example layout, and damaged ones.
std::vector<juce::MemoryBlock> chunkSet()
{
    std::vector<juce::MemoryBlock> chunks;
    const auto square = chunkFor (exampleLayout ("square-16.xml"), 50.0f, 90.0f);
    chunks.push_back (square);
    chunks.push_back (chunkFor (exampleLayout ("default-192.xml"), 30.0f, 70.0f));
    chunks.push_back (chunkFor (juce::File ("/nonexistent/layout.xml"), 10.0f, 10.0f));

    std::mt19937 random (seed);
    for (auto& damaged : sorvane::tool::damagedChunks (square, random))
        chunks.push_back (std::move (damaged));
    return chunks;
}

float anyValue (std::mt19937& random)
{
    switch (random() % 8)
    {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            return -1.0f;
        case 4:
            return 2.0f;
        default:
            return std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
    }
}

struct Instance
{
    explicit Instance (int indexToUse)
        : index (indexToUse)
    {}

    const int index;
    TestProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    std::atomic<bool> stopAudio { false };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio, host;

    int channels() { return std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()); }

    void runAudio()
    {
        std::mt19937 random (seed + 100u * (std::uint32_t) index);
        juce::AudioBuffer<float> buffer (channels(), maxBlock);
        juce::MidiBuffer midi;

        while (! stopAudio.load())
        {
            const auto length = 1 + (int) (random() % maxBlock);
            buffer.setSize (buffer.getNumChannels(), length, false, false, true);
            for (int c = 0; c < sorvane::plugin::variant().sources; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, (float) (random() % 2001) / 1000.0f - 1.0f);

            processor.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < length; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        allFinite = false;
            ++blocks;
        }
    }

    void runHost (int steps, const std::vector<juce::MemoryBlock>& chunks)
    {
        std::mt19937 random (seed + 100u * (std::uint32_t) index + 1u);
        auto& params = processor.getParameters();

        for (int step = 0; step < steps; ++step)
        {
            switch (random() % 4)
            {
                case 0:
                {
                    const auto rate = rates[random() % std::size (rates)];
                    const auto block = blockSizes[random() % std::size (blockSizes)];
                    processor.setRateAndBufferSizeDetails (rate, block);
                    processor.prepareToPlay (rate, block);
                    break;
                }
                case 1:
                {
                    const auto& chunk = chunks[random() % chunks.size()];
                    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
                    break;
                }
                case 2:
                    for (int i = 0; i < 8; ++i)
                        params[(int) (random() % (std::uint32_t) params.size())]->setValueNotifyingHost (anyValue (random));
                    break;
                default:
                {
                    juce::MemoryBlock saved;
                    processor.getStateInformation (saved);
                    EXPECT_NE (PluginState::readChunk (saved.getData(), (int) saved.getSize()), nullptr);
                    break;
                }
            }
        }
    }

    // The message thread's share: a layout load, a tick of the publishing timer, the editor
    // opened or closed, or its menu and canvas used.
    void messageStep (std::mt19937& random)
    {
        static const juce::File layouts[] = { exampleLayout ("square-16.xml"), exampleLayout ("default-192.xml"),
                                              juce::File (SORVANE_SOURCE_DIR).getChildFile ("fuzz/corpus/fuzz_layout/refused.xml"),
                                              juce::File ("/nonexistent/layout.xml") };
        switch (random() % 4)
        {
            case 0:
                processor.LoadConfiguration (layouts[random() % std::size (layouts)]);
                break;
            case 1:
                processor.timerCallback();
                break;
            case 2:
                if (editor == nullptr)
                    editor.reset (processor.createEditorIfNeeded());
                else
                    editor.reset();
                break;
            default:
                if (auto* window = dynamic_cast<MarivoAudioProcessorEditor*> (editor.get()))
                {
                    auto& canvas = *window->canvas;
                    const auto menu = canvas.contextMenu();
                    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
                        if (item.getItem().text == "Rotate layout")
                            item.getItem().action();
                    canvas.selectNearest ({ (float) (random() % 400), (float) (random() % 400) });
                    canvas.dragSelectedTo ({ (float) (random() % 400), (float) (random() % 400) });
                    window->updateUI ({});
                    juce::Image picture (juce::Image::RGB, 200, 100, false);
                    juce::Graphics g (picture);
                    window->paintEntireComponent (g, false);
                }
                break;
        }
    }
};

// Plays `seconds` of noise on source 1 in blocks of 512 and returns the energy of the last
// quarter second at the outputs.
double energyAfter (MarivoAudioProcessor& processor, double rate, double seconds, bool& finite)
{
    const auto channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    juce::Random noise (5);
    const auto total = (int) (seconds * rate / 512);
    const auto lastQuarter = (int) (0.25 * rate / 512);
    double energy = 0.0;
    for (int b = 0; b < total; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, noise.nextFloat() - 0.5f);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < processor.getTotalNumOutputChannels(); ++c)
            for (int i = 0; i < 512; ++i)
            {
                const auto v = (double) buffer.getSample (c, i);
                finite = finite && std::isfinite (v);
                if (b >= total - lastQuarter)
                    energy += v * v;
            }
    }
    return energy;
}
} // namespace

TEST (HostStress, InstancesSurviveEveryThreadAndCallSequence)
{
    const auto steps = stepCount();
    const auto chunks = chunkSet();

    // The loaders' progress lines would fill the log. Their refusals on standard error are
    // left alone: a sanitizer's report goes there too, and must be seen.
    testing::internal::CaptureStdout();

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < instanceCount; ++i)
        instances.push_back (std::make_unique<Instance> (i));

    for (auto& instance : instances)
    {
        auto* in = instance.get();
        in->audio = std::thread ([in] { in->runAudio(); });
        in->host = std::thread ([in, steps, &chunks] { in->runHost (steps, chunks); });
    }

    std::mt19937 random (seed + 7u);
    for (int step = 0; step < steps; ++step)
    {
        for (auto& instance : instances)
            instance->messageStep (random);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    for (auto& instance : instances)
        instance->host.join();
    for (auto& instance : instances)
    {
        instance->stopAudio = true;
        instance->audio.join();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // A valid state again: the square with source 1 behind its top side, loaded at 48 kHz,
    // then prepared at 96 kHz.
    const auto validChunk = chunkFor (exampleLayout ("square-16.xml"), 50.0f, 90.0f);
    for (auto& instance : instances)
    {
        auto& processor = instance->processor;
        processor.setStateInformation (validChunk.getData(), (int) validChunk.getSize());
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        processor.LoadConfiguration (exampleLayout ("square-16.xml"));
        processor.setRateAndBufferSizeDetails (96000.0, 512);
        processor.prepareToPlay (96000.0, 512);
    }
    testing::internal::GetCapturedStdout();

    for (auto& instance : instances)
    {
        SCOPED_TRACE (instance->index);
        auto& processor = instance->processor;
        EXPECT_TRUE (instance->allFinite.load()) << "an output sample was not finite";
        EXPECT_GT (instance->blocks.load(), 0);

        // Motion at the speed of the current rate: one tick every 2048 samples of 96 kHz, the
        // rate prepared after the last load (which ran at 48 kHz).
        EXPECT_TRUE (processor.isTimerRunning());
        EXPECT_EQ (processor.getTimerInterval(), (int) (2048 * 1000 / 96000.0));

        bool finite = true;
        EXPECT_GT (energyAfter (processor, 96000.0, 2.5, finite), 1e-3) << "the instance must play again";
        EXPECT_TRUE (finite);
        instance->editor.reset();
    }
}

TEST (HostStress, EditorsOpenWhileOtherInstancesGoAwayOnAnotherThread)
{
    // Every processor going away frees the process's images unless an editor shows them; an
    // editor being created takes them first and only then registers as their user. A host
    // closing one instance on its own thread while the user opens another's window must never
    // leave the new window with freed images (the sanitizers report it if it does).
    TestProcessor shown;
    std::atomic<bool> done { false };
    std::thread closer ([&done] {
        while (! done.load())
            std::make_unique<TestProcessor>().reset();
    });

    for (int i = 0; i < 60; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (shown.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::Image picture (juce::Image::RGB, 300, 200, false);
        juce::Graphics g (picture);
        editor->paintEntireComponent (g, false);
    }

    done = true;
    closer.join();
}
