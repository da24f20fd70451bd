/*
 * Checks what a host sees of the processor: its fixed settings, buses, channel names and programs,
 * its silence before a layout is loaded, and the change messages it sends to listeners. Each test
 * builds its own TestProcessor. Values such as the sample counter are read through
 * ProcessorCoreTesting. Change messages arrive only when the message loop runs, so the last test
 * runs it before looking at what the listener recorded.
 */
#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

const int sourceCount = sorvane::plugin::variant().sources;

namespace
{
// JUCE marks the channel name calls as deprecated; the two wrappers keep the suppressed warning in
// one place.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
juce::String inputName (MarivoAudioProcessor& p, int i) { return p.getInputChannelName (i); }
juce::String outputName (MarivoAudioProcessor& p, int i) { return p.getOutputChannelName (i); }
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
} // namespace

TEST (Processor, HostFacingSettingsOfTheBuild)
{
    TestProcessor processor;

    EXPECT_EQ (processor.getName(), sorvane::plugin::variant().pluginName);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");

    // Every bus is active after construction: the sources plus the sync input.
    EXPECT_EQ (processor.getTotalNumInputChannels(), sourceCount + 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), sorvane::plugin::variant().outputs + 1);
    // Ten parameters for each source and for one extra set, for example 10 * (32 + 1) = 330.
    EXPECT_EQ (processor.numParameters(), 10 * (sourceCount + 1));
    EXPECT_EQ (processor.getParameters().size(), processor.numParameters());

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    EXPECT_EQ (processor.getNumParameters(), sourceCount == 32 ? 330 : 90);
    EXPECT_FALSE (processor.isInputChannelStereoPair (0));
    EXPECT_FALSE (processor.isOutputChannelStereoPair (0));
    EXPECT_FALSE (processor.silenceInProducesSilenceOut());
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

TEST (Processor, BusDeclaration)
{
    TestProcessor processor;

    struct Bus
    {
        bool isInput;
        int index;
        const char* name;
        int channels;
    };

    // Only the width of the source bus follows the build. The 192 outputs and the sync output make
    // 193 output channels.
    const Bus buses[] = {
        { true, 0, "WfsSources", sourceCount },
        { true, 1, "SyncIn", 1 },
        { false, 0, "WfsOutputs", 192 },
        { false, 1, "SynchOut", 1 },
    };

    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 2);

    for (const auto& b : buses)
    {
        SCOPED_TRACE (b.name);
        auto* bus = processor.getBus (b.isInput, b.index);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), b.name);
        EXPECT_EQ (bus->getNumberOfChannels(), b.channels);
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }

    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (Processor, ChannelNamesAreOneBasedNumbers)
{
    TestProcessor processor;

    struct Row
    {
        int index;
        const char* expected;
    };

    // The name is the index plus one with no range check: -5 gives "-4", and 191 gives "192" for
    // inputs too, although the source bus is narrower.
    for (const auto& row : { Row { 0, "1" }, Row { 191, "192" }, Row { -1, "0" }, Row { -5, "-4" } })
    {
        EXPECT_EQ (inputName (processor, row.index), row.expected) << row.index;
        EXPECT_EQ (outputName (processor, row.index), row.expected) << row.index;
    }
}

TEST (Processor, ProgramCallsChangeNothing)
{
    TestProcessor processor;
    juce::MemoryBlock before, after;
    // The serialized state is the measure of change: both blocks must match byte for byte.
    processor.getStateInformation (before);

    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");

    processor.getStateInformation (after);
    EXPECT_EQ (before, after);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}

TEST (Processor, SilentUntilALayoutIsLoaded)
{
    TestProcessor processor;
    // Capturing has to begin before prepareToPlay, which writes the message; GetCapturedStderr
    // ends it.
    testing::internal::CaptureStderr();
    processor.prepareToPlay (48000.0, 512);
    // No layout remembered yet: the empty path is not found, and the engine stays unloaded.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "Configuration file:  not found.\n");
    EXPECT_FALSE (processor.core().layoutLoaded());

    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).sampleRate(), 48000.0);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).samplesPerBlock(), 512);
    // The copy has room for the source channels only, not for the sync input.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).inputCopy().getNumChannels(), sourceCount);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).inputCopy().getNumSamples(), 512);

    // Holds the 192 outputs and the sync output. It is filled with 0.5 so that the zeros expected
    // below must come from processBlock, in every channel.
    juce::AudioBuffer<float> buffer (193, 512);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, buffer.getNumSamples());

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        EXPECT_EQ (buffer.findMinMax (c, 0, buffer.getNumSamples()), juce::Range<float> (0.0f, 0.0f)) << "channel " << c;

    // A block without a layout must not advance the counter, and the in-block mark must be off
    // once processBlock has returned.
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).sampleCounter(), 0u);
    EXPECT_FALSE (sorvane::ProcessorCoreTesting (processor.core()).inBlock());
}

namespace
{
struct RecordingListener : juce::ChangeListener
{
    // Reads the code and text when the message is delivered, not when it was sent, so it records
    // what the broadcaster holds by then.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        auto* broadcaster = dynamic_cast<WfsChangeBroadcaster*> (source);
        ASSERT_NE (broadcaster, nullptr);
        codes.push_back (broadcaster->changeCode.load());
        texts.add (broadcaster->changeText.get());
    }

    std::vector<int> codes;
    juce::StringArray texts;
};
} // namespace

TEST (Processor, ChangesSentBeforeDeliveryArriveAsOneNotification)
{
    TestProcessor processor;
    EXPECT_EQ (processor.changeCode.load(), 0);
    EXPECT_TRUE (processor.changeText.get().isEmpty());

    RecordingListener listener;
    processor.addChangeListener (&listener);

    // This code is never seen by the listener. sendChangeMessage only marks a message as pending,
    // so the two sends lead to one callback, and by then the code is layoutLoaded (2) with its
    // path as the text.
    processor.changeCode = WfsChangeBroadcaster::sourcesMoved;
    processor.sendChangeMessage();
    processor.changeCode = WfsChangeBroadcaster::layoutLoaded;
    processor.changeText = "/layouts/studio.xml";
    processor.sendChangeMessage();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    ASSERT_EQ (listener.codes.size(), 1u);
    EXPECT_EQ (listener.codes[0], 2);
    EXPECT_EQ (listener.texts[0], "/layouts/studio.xml");

    // The listener is destroyed before the processor, so it must not stay registered.
    processor.removeChangeListener (&listener);
}
