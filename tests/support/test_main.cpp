#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Every test binary runs its cases on a thread that is JUCE's message thread,
// as the worker's own code expects (plug-in creation, timers, async calls).
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::MessageManager::getInstance();
    const int result = RUN_ALL_TESTS();
    juce::MessageManager::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
