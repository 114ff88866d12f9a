#include "app/end_with_parent.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace kestrom
{

namespace
{
constexpr long parentPollNanoseconds = 500'000'000; // 500 ms between looks at the parent

/** Sleeps the whole interval, resuming after signals. */
void sleepFully (timespec interval)
{
    timespec remaining {};
    while (nanosleep (&interval, &remaining) == -1 && errno == EINTR)
        interval = remaining;
}
} // namespace

void endWithParent()
{
    const pid_t parent = getppid();

    std::thread ([parent]
    {
        for (;;)
        {
            if (getppid() != parent)
                std::_Exit (0);

            sleepFully ({ 0, parentPollNanoseconds });
        }
    }).detach();
}

} // namespace kestrom
