/*
 * Queues whole coordinator messages under one mutex, letting a newer parameter list or state block
 * replace its unsent predecessor. takeDue keeps at most one take request outstanding at a time.
 */
#include "app/coordinator_inbox.h"
#include "app/protocol.h"

namespace kestrom
{

namespace
{
/** The message type, or 0 for a message too short to hold one. */
int typeOf (const juce::MemoryBlock& message)
{
    if (message.getSize() < 4)
        return 0;

    return (int) juce::ByteOrder::littleEndianInt (message.getData());
}

bool supersedes (int type)
{
    return type == protocol::parameters || type == protocol::state;
}
} // namespace

bool CoordinatorInbox::add (juce::MemoryBlock message)
{
    const std::lock_guard<std::mutex> guard (lock);
    const int type = typeOf (message);

    if (supersedes (type))
    {
        // Look back through the settings run at the end of the queue only.
        for (auto it = messages.rbegin(); it != messages.rend() && supersedes (typeOf (*it)); ++it)
        {
            if (typeOf (*it) == type)
            {
                // std::next(it).base() is the forward iterator to the element it points at.
                messages.erase (std::next (it).base());
                break;
            }
        }
    }

    messages.push_back (std::move (message));

    if (takeDue)
        return false;

    takeDue = true;
    return true;
}

bool CoordinatorInbox::take (juce::MemoryBlock& message, bool& more)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (messages.empty())
    {
        more = false;
        takeDue = false;
        return false;
    }

    message = std::move (messages.front());
    messages.pop_front();
    more = ! messages.empty();
    takeDue = more;
    return true;
}

std::size_t CoordinatorInbox::size() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return messages.size();
}

} // namespace kestrom
