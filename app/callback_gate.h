#pragma once

#include <condition_variable>
#include <mutex>

namespace kestrom
{

/** Lets callbacks from another thread into an object until close(), and
    lets close() wait until the callbacks already inside have left.

    An object whose callbacks arrive on a thread it does not own (JUCE's
    connection thread) closes its gate first thing in its destructor: from
    then on no callback touches a member, however long the thread that
    calls them lives on. The gate itself must outlive that thread's last
    call, so it belongs where it is destroyed after the caller stops.

    Threads: Pass on any thread; close on the owner's. Nothing that holds a
    Pass may wait for the thread that calls close. */
class CallbackGate
{
public:
    /** Held for the length of one callback; false when the gate is closed
        and the callback must return at once. */
    class Pass
    {
    public:
        explicit Pass (CallbackGate& g) : gate (g)
        {
            const std::lock_guard<std::mutex> guard (gate.lock);
            entered = ! gate.closed;
            gate.inside += entered ? 1 : 0;
        }

        ~Pass()
        {
            if (! entered)
                return;

            const std::lock_guard<std::mutex> guard (gate.lock);
            if (--gate.inside == 0)
                gate.idle.notify_all();
        }

        explicit operator bool() const noexcept { return entered; }

        Pass (const Pass&) = delete;
        Pass& operator= (const Pass&) = delete;

    private:
        CallbackGate& gate;
        bool entered = false;
    };

    /** Refuses every later callback and waits for those inside to leave. */
    void close()
    {
        std::unique_lock<std::mutex> guard (lock);
        closed = true;
        idle.wait (guard, [this] { return inside == 0; });
    }

private:
    std::mutex lock;                // guards closed and inside
    std::condition_variable idle;
    bool closed = false;
    int inside = 0;
};

} // namespace kestrom
