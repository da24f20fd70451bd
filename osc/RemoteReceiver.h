#pragma once

#include "osc/RemoteCounters.h"
#include "osc/RemoteDecoder.h"
#include "osc/RemoteInbox.h"

#include <atomic>
#include <mutex>
#include <string>

// One instance's ADM-OSC remote-control receiver: sources steered from outside (trackers, show
// control, other renderers) over OSC on UDP.
//
// Every instance in a process that listens on one UDP port shares that port's one socket and
// receiving thread (a process-wide registry, counted by reference): each datagram is decoded
// once for all of them, each instance taking the objects of its own range (firstObject ..
// firstObject + sourceCount - 1). The receiving thread only decodes: what it takes goes into
// the instance's inbox, which the message thread drains into the parameters.
//
// Opening never throws and never stops the instance from working: a port that cannot be
// bound, a group that cannot be joined or a setting that cannot be read is reported by
// errorText(), and the inbox goes on working (empty).

namespace sorvane::remote
{
struct RemoteSettings
{
    int port = RemoteDefaults::port.fallback;               // UDP port to listen on; 0 (or less) is off. 4001 by convention.
    int firstObject = RemoteDefaults::firstObject.fallback; // the object number of source 0
    int replyPort = RemoteDefaults::replyPort;              // where query answers go, on the asker's address
    std::string allow;                                      // comma-separated IPv4 addresses or networks (a.b.c.d/n); empty: any sender
    std::string group;                                      // an IPv4 multicast group to join on the port; empty: none
    std::string groupInterface;                             // the IPv4 address of the interface to join it on; empty: the system's choice
    FollowQueue* follow = nullptr;                          // a follower's steps go here too (it outlives the receiver's opening)
};

class RemoteReceiver
{
public:
    // Message thread. `sourceCount` sources, numbered from the settings' firstObject.
    explicit RemoteReceiver (int sourceCount);
    // Message thread: closes first.
    ~RemoteReceiver();

    RemoteReceiver (const RemoteReceiver&) = delete;
    RemoteReceiver& operator= (const RemoteReceiver&) = delete;

    // Message thread. Listens with `settings`, after closing what was open; counters start
    // again from zero. True when listening. With port 0 it only closes (true, nothing to
    // report); with a setting out of range, a port that is taken or a group that cannot be
    // joined it reports why in errorText() (false, not listening, except when only the group
    // failed: then it listens for unicast and returns false).
    bool open (const RemoteSettings& settings);

    // Message thread. Stops listening: once it returns, no thread writes to the inbox.
    void close();

    // The inbox the message thread drains; lives as long as the receiver.
    RemoteInbox& inbox() { return box; }

    // --- Status: any thread ---
    bool isOpen() const { return listeningPort.load() != 0; }
    // The port listened on, 0 when closed.
    int port() const { return listeningPort.load(); }
    // Why the last open did not listen as asked; empty when it did.
    std::string errorText() const;
    RemoteCounters::Snapshot counters() const { return counts.snapshot(); }
    // The last sender of a datagram to the port, "a.b.c.d:port", or empty.
    std::string lastSender() const { return counts.lastSender(); }

    class Port; // the shared socket and thread of one UDP port (RemoteReceiver.cpp)

private:
    void setError (std::string text);

    RemoteInbox box;
    RemoteCounters counts;
    RemoteTarget target;
    Port* shared = nullptr;        // registered on it while open
    std::uint64_t joinedGroup = 0; // group << 32 | interface, 0 for none
    std::atomic<int> listeningPort { 0 };
    mutable std::mutex errorMutex;
    std::string openError;
};
} // namespace sorvane::remote
