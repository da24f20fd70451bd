#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor and the framework's hosting need a message manager on the test thread,
// as they have one on a host's message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
