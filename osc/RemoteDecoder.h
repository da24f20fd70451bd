#pragma once

#include "core/RemoteDefaults.h"
#include "engine/Follow.h"
#include "engine/SpscQueue.h"
#include "osc/AllowList.h"
#include "osc/ObjectPattern.h"
#include "osc/RemoteCounters.h"
#include "osc/RemoteInbox.h"

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Decoding of ADM-OSC remote control: one datagram's bytes, as they came off the wire, into the
// inboxes of the instances that listen on the port it came to. A pure function of the bytes,
// the sender and the instances: no socket, no clock, so that the tests and the fuzzer run it
// exactly as the receiving thread does.
//
// Addresses: /adm/obj/{object}/{leaf}. The object is a number, or an OSC 1.0 address pattern
// (`*`, `?`, `[1-9]`, `[!1]`, `{1,3}`) matched against every object number of every instance;
// "adm", "obj" and the leaf are literal. Leaves: xyz, xy, x, y (z is ignored), aed, azim, dist
// (elevation is ignored), gain, mute, name. Numbers may come as f, d, i or h; mute takes T and
// F too. A message without arguments is a query, answered per matching object with the same
// address and the value now, through the ReplySink.

namespace sorvane::remote
{
// A follower's steps, from the receiving thread to the audio thread: about 2.7 s of a master's
// steps at 48 kHz.
using FollowQueue = SpscQueue<follow::Step, 64>;

// One instance as the decoder sees it. The inbox and the counters belong to the instance and
// outlive its registration.
struct RemoteTarget
{
    int firstObject = RemoteDefaults::firstObject.fallback; // object number of source 0
    int replyPort = RemoteDefaults::replyPort;
    AllowList allow;
    RemoteInbox* inbox = nullptr;
    RemoteCounters* counters = nullptr;
    // A follower's: each datagram's values for it also go here, as one step at the datagram's
    // time tag (its outermost bundle's, or the arrival time for a message or an immediate
    // bundle). `pending` is the decoder's scratch.
    FollowQueue* follow = nullptr;
    follow::Step pending;
};

// Where query answers go. The decoding thread calls `send` for each answer; it returns false
// when the answer was not sent (over a budget, or the network refused it).
class ReplySink
{
public:
    virtual ~ReplySink() = default;
    virtual bool send (std::uint32_t address, int port, const char* path, lo_message message) = 0;
};

class RemoteDecoder
{
public:
    // Datagrams longer than this are ignored whole, as oversized.
    static constexpr std::size_t maxPacketBytes = 32768;
    // Bundles nested deeper than this are ignored whole.
    static constexpr int maxBundleDepth = 8;

    // Decodes one datagram from `sender` for the instances in `targets` (one producer thread
    // at a time for their inboxes). A datagram from a sender that none of them admits is not
    // read: each counts it once as refused. Otherwise every message counts once in each
    // instance: accepted, refused, or ignored for a reason; a message whose object another
    // instance on the port took counts in none of the others. A query is answered once per
    // object and field in a datagram, however often the datagram asks for it. `arrival` is the time the datagram came, as a time
    // tag, for a follower's steps that carry none.
    static void decode (const std::uint8_t* data, std::size_t size, Endpoint sender, const std::vector<RemoteTarget*>& targets,
                        ReplySink& replies, std::uint64_t arrival = 0);
};
} // namespace sorvane::remote
