#pragma once

#include "engine/Limits.h"
#include "engine/RemoteField.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// What the remote-control receiver hands to one instance: per source and parameter the latest
// value received, and per source the latest name. Bounded and coalescing: a source has one slot
// per parameter whatever arrives, a newer value replaces an older one that was not taken yet,
// so a flood of messages can neither grow memory nor queue up work for the consumer.
//
// Two threads meet here, and neither ever waits for the other:
//  - the producer, the receiving thread of the instance's port (one thread at a time), posts
//    values and reads what a source's parameters are now, for partial updates and queries;
//  - the consumer, the message thread, drains what was posted into the parameters, and
//    publishes the parameters' values as they are, for the producer to read.
//
// "What a parameter is now" is the value posted and not drained yet, else the value the
// consumer published last; a value the consumer drains is published as part of the drain, so
// nothing falls between the two.

namespace sorvane::remote
{
// One value per parameter, in parameter units.
struct SourceValues
{
    float xPos = 50.0f, yPos = 50.0f, gainDb = 0.0f, mute = 0.0f;

    float& operator[] (RemoteField f);
    float operator[] (RemoteField f) const;
};

class RemoteInbox
{
public:
    // The longest name kept, in bytes of UTF-8 (ADM-OSC's longest); longer names are cut at a
    // character boundary.
    static constexpr std::size_t maxNameBytes = 128;

    // Message thread, before any other thread sees the inbox. `sourceCount` is clamped to
    // 1 .. maxSources. Every source starts at the centre, 0 dB, unmuted, with no name, until
    // the consumer publishes what the parameters are.
    explicit RemoteInbox (int sourceCount);
    ~RemoteInbox();

    RemoteInbox (const RemoteInbox&) = delete;
    RemoteInbox& operator= (const RemoteInbox&) = delete;

    // Any thread.
    int sourceCount() const { return count; }

    // --- Consumer: the message thread (one thread only) ---

    // Publishes the parameters of `source` as they are now (after host automation, the editor,
    // a drain). Out-of-range sources are ignored.
    void publishCurrent (int source, float xPos, float yPos, float gainDb, float mute);

    // Hands every value posted since the last drain to `onValue (int source, Parameter, float)`
    // and every new name to `onName (int source, std::string_view)`, in source order, and
    // publishes the drained values as current. Returns how many values and names it handed
    // over. Never waits: a source whose slot the producer is writing at that very moment is
    // left for the next drain.
    template <typename OnValue, typename OnName>
    int drain (OnValue&& onValue, OnName&& onName);

    // --- Producer: the receiving thread (one thread at a time) ---

    // Posts the parameters named in `mask` (bits of bitOf) with their values from `values`.
    void post (int source, unsigned mask, const SourceValues& values);

    // Posts a name, cut to maxNameBytes at a UTF-8 character boundary.
    void postName (int source, std::string_view name);

    // What the parameters of `source` are now: posted and not drained, else published.
    SourceValues current (int source) const;

    // The latest name posted for `source` (drained or not), copied into `out` with its
    // terminating zero; empty when none came.
    void lastName (int source, char (&out)[maxNameBytes + 1]) const;

private:
    static constexpr int nameWords = (int) (maxNameBytes + 1 + 7) / 8; // the text and its zero
    static constexpr int nameIndex = remoteFieldCount;                 // the name's generation slot

    // One cache line or more per source, so that two sources never share one.
    struct alignas (64) Slot
    {
        // Written by the producer only, under the sequence (odd while a write is under way).
        std::atomic<std::uint32_t> sequence { 0 };
        std::atomic<float> value[remoteFieldCount] {};
        std::atomic<std::uint64_t> name[nameWords] {};
        std::atomic<std::uint32_t> generation[remoteFieldCount + 1] {};

        // Written by the consumer only.
        std::atomic<std::uint32_t> drained[remoteFieldCount + 1] {};
        std::atomic<float> published[remoteFieldCount] {};
    };

    // A consistent copy of a slot's producer side.
    struct Snapshot
    {
        float value[remoteFieldCount];
        std::uint64_t name[nameWords];
        std::uint32_t generation[remoteFieldCount + 1];
    };

    bool read (const Slot& slot, Snapshot& out) const;
    void beginWrite (Slot& slot);
    static void endWrite (Slot& slot);
    static std::string_view nameOf (const std::uint64_t (&words)[nameWords], char (&text)[maxNameBytes + 1]);

    int count;
    std::unique_ptr<Slot[]> slots;
};

template <typename OnValue, typename OnName>
int RemoteInbox::drain (OnValue&& onValue, OnName&& onName)
{
    int handed = 0;
    for (int s = 0; s < count; ++s)
    {
        auto& slot = slots[(std::size_t) s];
        Snapshot snap {};
        if (! read (slot, snap))
            continue;

        for (int p = 0; p < remoteFieldCount; ++p)
        {
            if (snap.generation[p] == slot.drained[p].load (std::memory_order_relaxed))
                continue;
            // Published before the generation is marked drained: the producer, which reads the
            // mark with acquire, then reads this value or a later one.
            slot.published[p].store (snap.value[p], std::memory_order_relaxed);
            slot.drained[p].store (snap.generation[p], std::memory_order_release);
            onValue (s, static_cast<RemoteField> (p), snap.value[p]);
            ++handed;
        }

        if (snap.generation[nameIndex] != slot.drained[nameIndex].load (std::memory_order_relaxed))
        {
            slot.drained[nameIndex].store (snap.generation[nameIndex], std::memory_order_release);
            char text[maxNameBytes + 1];
            onName (s, nameOf (snap.name, text));
            ++handed;
        }
    }
    return handed;
}
} // namespace sorvane::remote
