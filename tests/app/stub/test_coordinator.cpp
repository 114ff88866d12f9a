// A minimal coordinator for the worker's lifecycle tests: starts N workers
// through the client library, prints each worker's process id (from its
// hello) on one line of stdout, then idles until it is killed.

#include "client/bench_client.h"

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int helloWaitMs = 20000;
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

    std::vector<std::unique_ptr<kestrom::BenchClient>> clients;
    for (int i = 0; i < count; ++i)
    {
        auto client = std::make_unique<kestrom::BenchClient>();
        if (! client->start (worker) || ! client->waitFor (kestrom::BenchEvent::Kind::hello, helloWaitMs))
        {
            std::fprintf (stderr, "worker %d did not connect\n", i);
            return 1;
        }
        std::printf ("%d\n", client->getWorkerProcessId());
        clients.push_back (std::move (client));
    }
    std::fflush (stdout);

    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}
