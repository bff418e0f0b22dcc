#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The tests run on the message thread (this thread, with JUCE's message manager alive), where a
// VST3 host makes its set-up and state calls.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Children of death tests start afresh rather than fork a process that runs JUCE's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
