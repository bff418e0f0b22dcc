#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The tests run on the message thread (this thread, with JUCE's message manager alive), where a
// VST3 host makes its set-up and state calls.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
