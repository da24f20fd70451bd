// The processor's two loaders, prepareToPlay on the host's thread and LoadConfiguration on the
// message thread, and what they share with the editor: they take turns, the publishing timer
// follows the rate whichever of them ran last, and what a load announces or stores can be read
// from another thread while it runs.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

namespace
{
// Standard output that stops the thread writing a given line until it is let go: the loader
// prints "Loading configuration" once the file is read, before it holds the audio thread, so
// the test can act while a load is in progress.
class LineGate : public std::streambuf
{
public:
    explicit LineGate (std::string lineToStopAt)
        : stopAt (std::move (lineToStopAt))
    {}

    void waitUntilStopped()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return stopped; });
    }

    void letGo()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

protected:
    int overflow (int c) override
    {
        if (c == '\n')
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (line == stopAt)
            {
                stopped = true;
                changed.notify_all();
                changed.wait (lock, [this] { return released; });
            }
            line.clear();
        }
        else if (c != EOF)
        {
            line += (char) c;
        }
        return c;
    }

private:
    const std::string stopAt;
    std::string line;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false, released = false;
};

int timerIntervalAt (double rate) { return (int) (2048 * 1000 / rate); }
} // namespace

TEST (Loaders, APreparationWaitsForTheLoadInProgressAndWins)
{
    // A load reads its file while the old layout plays, then swaps the renderers. A host
    // preparing at a new rate meanwhile must wait for it, not rebuild from the old model under
    // the swap; once both are done, the renderers are the new layout's at the new rate.
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    loadQuietly (processor, exampleLayout ("square-16.xml"));

    LineGate gate ("Loading configuration");
    auto* const previous = std::cout.rdbuf (&gate);

    std::thread loader ([&] { processor.LoadConfiguration (exampleLayout ("default-192.xml")); });
    gate.waitUntilStopped();

    std::atomic<bool> prepared { false };
    std::thread host ([&] {
        processor.setRateAndBufferSizeDetails (96000.0, 256);
        processor.prepareToPlay (96000.0, 256);
        prepared = true;
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_FALSE (prepared.load()) << "prepareToPlay ran while a layout was being loaded";

    gate.letGo();
    loader.join();
    host.join();
    std::cout.rdbuf (previous);

    ASSERT_NE (processor.core().currentLayout(), nullptr);
    EXPECT_EQ (processor.core().currentLayout()->nchannel, 192);
    EXPECT_TRUE (processor.core().layoutLoaded());
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._layout, processor.core().currentLayout().get());
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsamp, 96000.0f);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._fsize, 256);
    for (const auto& source : sorvane::ProcessorCoreTesting (processor.core()).renderers())
        EXPECT_EQ (source->lineLength, Source::lineLengthFor (sorvane::ProcessorCoreTesting (processor.core()).statics()));
    EXPECT_EQ (processor.getTimerInterval(), timerIntervalAt (96000.0));
}

TEST (Loaders, TheMotionTimerTicksAtThePeriodOfTheCurrentRate)
{
    // Each tick advances the motion by 2048 samples at the current rate, so the timer must tick
    // every 2048 samples of that rate, whichever path set the rate last.
    TestProcessor processor;

    // A layout chosen before the host prepares: the period of 48 kHz, the rate assumed until then.
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    EXPECT_EQ (processor.getTimerInterval(), timerIntervalAt (48000.0));

    struct Step
    {
        double rate;
        int block;
    };
    for (const auto step :
         { Step { 44100.0, 512 }, Step { 96000.0, 512 }, Step { 96000.0, 1024 }, Step { 48000.0, 64 }, Step { 44100.0, 4096 } })
    {
        SCOPED_TRACE (step.rate);
        prepareLikeAHost (processor, step.rate, step.block);
        EXPECT_TRUE (processor.isTimerRunning());
        EXPECT_EQ (processor.getTimerInterval(), timerIntervalAt (step.rate));
    }

    loadQuietly (processor, exampleLayout ("default-192.xml"));
    EXPECT_EQ (processor.getTimerInterval(), timerIntervalAt (44100.0));
}

TEST (Loaders, WhatALoadAnnouncesAndStoresIsReadWholeFromOtherThreads)
{
    // Loads on a host's thread write the announcement and the remembered layout path while the
    // message thread reads them, writes other settings and saves the state. Under the thread
    // sanitizer any unguarded access fails this test; anywhere, every text read is whole.
    TestProcessor processor;
    prepareLikeAHost (processor, 48000.0, 512);
    const juce::String paths[] = { exampleLayout ("square-16.xml").getFullPathName(), exampleLayout ("default-192.xml").getFullPathName() };

    testing::internal::CaptureStdout();
    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 20; ++i)
            processor.LoadConfiguration (juce::File (paths[i % 2]));
        done = true;
    });

    int reads = 0;
    while (! done.load() || reads == 0)
    {
        const auto text = processor.changeText.get();
        EXPECT_TRUE (text.isEmpty() || text == paths[0] || text == paths[1]) << text;
        const auto stored = processor.core().parameters().setting (sorvane::stored::layoutFilePath).toString();
        EXPECT_TRUE (stored.isEmpty() || stored == paths[0] || stored == paths[1]) << stored;
        processor.core().parameters().setSetting (sorvane::stored::lastDirectory, "/studio/" + juce::String (reads));
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        EXPECT_GT (chunk.getSize(), 9u);
        ++reads;
    }
    host.join();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ (processor.changeCode.load(), WfsChangeBroadcaster::layoutLoaded);
    EXPECT_EQ (processor.changeText.get(), paths[1]);
    EXPECT_EQ (processor.core().parameters().setting (sorvane::stored::layoutFilePath).toString(), paths[1]);
}
