#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <deque>
#include <mutex>

namespace kestrom
{

/** The whole coordinator messages that wait for the message thread, in
    arrival order, with a bound on what a stream of settings can pile up.

    A coordinator may stream parameter lists (type 3) and state blocks
    (type 4) faster than a busy message thread handles them. The Inspector
    keeps only the latest of each anyway (and applies a state before the
    parameter values whatever their order), so a new list replaces an
    unsent earlier list, and a new state block an unsent earlier block,
    within the run of such messages at the end of the queue. A message of
    any other type ends that run: nothing moves across it, so a parameter
    list sent before a load still reaches the Inspector before the load.
    Every other type keeps its place and is never dropped. So the queue
    holds at most two settings messages per run, and a flood of them keeps
    memory flat however long the message thread is held up.

    Threads: add on JUCE's connection thread, take on the message thread;
    lock guards every member. */
class CoordinatorInbox
{
public:
    /** Queues one whole message (it may replace an earlier settings message,
        see above). Returns true when the message thread must be asked to
        take it: the queue was idle; false while a take is already due. */
    bool add (juce::MemoryBlock message);

    /** Takes the oldest message. Returns false when none is held. more
        tells whether messages remain; when it is false the queue is idle and
        the next add asks for a take again. */
    bool take (juce::MemoryBlock& message, bool& more);

    /** Messages held now. */
    std::size_t size() const;

private:
    mutable std::mutex lock;
    std::deque<juce::MemoryBlock> messages;
    bool takeDue = false;       // a take was asked for and has not emptied the queue yet
};

} // namespace kestrom
