#include "app/bench_host_app.h"

// The worker's entry point: JUCE's runner calls initialise with the command
// line, runs the message loop and calls shutdown at the end.
juce::JUCEApplicationBase* juce_CreateApplication() { return new kestrom::BenchHostApp(); }

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
