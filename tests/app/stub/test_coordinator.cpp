// A minimal coordinator for the worker's lifecycle tests: launches N workers
// through JUCE's child-process connection, prints each worker's process id
// (from its hello message) on one line of stdout, then idles until killed.

#include <juce_events/juce_events.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int helloType = 103;
constexpr int pingTimeoutMs = 20000;
constexpr int helloWaitMs = 20000;

class Coordinator : public juce::ChildProcessCoordinator
{
public:
    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        juce::MemoryInputStream in (message, false);
        if (in.readInt() == helloType && pid.load() == 0)
        {
            pid = in.readInt();
            hello.signal();
        }
    }

    std::atomic<int> pid { 0 };
    juce::WaitableEvent hello;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: test_coordinator WORKER [COUNT]\n");
        return 2;
    }

    juce::MessageManager::getInstance();
    const juce::File worker (argv[1]);
    const int count = argc > 2 ? std::max (1, std::atoi (argv[2])) : 1;

    std::vector<std::unique_ptr<Coordinator>> coordinators;
    for (int i = 0; i < count; ++i)
    {
        auto c = std::make_unique<Coordinator>();
        if (! c->launchWorkerProcess (worker, "ombrix-kestrom-bench", pingTimeoutMs, 0) || ! c->hello.wait (helloWaitMs))
        {
            std::fprintf (stderr, "worker %d did not connect\n", i);
            return 1;
        }
        std::printf ("%d\n", c->pid.load());
        coordinators.push_back (std::move (c));
    }
    std::fflush (stdout);

    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}
