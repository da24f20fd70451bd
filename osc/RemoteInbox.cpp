#include "osc/RemoteInbox.h"

#include <algorithm>
#include <cstring>

namespace sorvane::remote
{
float& SourceValues::operator[] (RemoteField f)
{
    switch (f)
    {
        case RemoteField::xPos:
            return xPos;
        case RemoteField::yPos:
            return yPos;
        case RemoteField::gain:
            return gainDb;
        case RemoteField::mute:
            break;
    }
    return mute;
}

float SourceValues::operator[] (RemoteField f) const { return const_cast<SourceValues&> (*this)[f]; }

namespace
{
// How often a drain reads a slot that the producer is writing before leaving it for the next
// drain. A write takes nanoseconds, so the first retry almost always succeeds.
constexpr int readAttempts = 16;

// The length of the longest prefix of `text` of at most `limit` bytes that does not cut a
// UTF-8 character in two.
std::size_t cutAtCharacter (std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    auto n = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the character that was cut.
    while (n > 0 && (static_cast<unsigned char> (text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}
} // namespace

RemoteInbox::RemoteInbox (int sourceCount)
    : count (std::clamp (sourceCount, 1, maxSources)),
      slots (new Slot[(std::size_t) count])
{
    const SourceValues centre;
    for (int s = 0; s < count; ++s)
    {
        auto& slot = slots[(std::size_t) s];
        for (int p = 0; p < remoteFieldCount; ++p)
        {
            slot.value[p].store (centre[static_cast<RemoteField> (p)], std::memory_order_relaxed);
            slot.published[p].store (centre[static_cast<RemoteField> (p)], std::memory_order_relaxed);
        }
        for (auto& word : slot.name)
            word.store (0, std::memory_order_relaxed);
        for (int g = 0; g <= remoteFieldCount; ++g)
        {
            slot.generation[g].store (0, std::memory_order_relaxed);
            slot.drained[g].store (0, std::memory_order_relaxed);
        }
    }
}

RemoteInbox::~RemoteInbox() = default;

void RemoteInbox::publishCurrent (int source, float xPos, float yPos, float gainDb, float mute)
{
    if (source < 0 || source >= count)
        return;
    auto& slot = slots[(std::size_t) source];
    const float values[remoteFieldCount] = { xPos, yPos, gainDb, mute };
    for (int p = 0; p < remoteFieldCount; ++p)
        slot.published[p].store (values[p], std::memory_order_relaxed);
}

// A sequence lock with one writer: the writer makes the sequence odd, then writes; a reader
// takes a copy and keeps it only when the sequence was even and the same before and after it.
// No standalone fences: every data store is a release and every data load an acquire, so a
// reader that sees any value of a newer write also sees that write's odd sequence when it
// checks again. Every field is an atomic, so no reader ever reads a torn value, only perhaps a
// mixed copy, which the check throws away.
void RemoteInbox::beginWrite (Slot& slot)
{
    slot.sequence.store (slot.sequence.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void RemoteInbox::endWrite (Slot& slot)
{
    slot.sequence.store (slot.sequence.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool RemoteInbox::read (const Slot& slot, Snapshot& out) const
{
    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = slot.sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        for (int p = 0; p < remoteFieldCount; ++p)
            out.value[p] = slot.value[p].load (std::memory_order_acquire);
        for (int w = 0; w < nameWords; ++w)
            out.name[w] = slot.name[w].load (std::memory_order_acquire);
        for (int g = 0; g <= remoteFieldCount; ++g)
            out.generation[g] = slot.generation[g].load (std::memory_order_acquire);
        if (slot.sequence.load (std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

void RemoteInbox::post (int source, unsigned mask, const SourceValues& values)
{
    if (source < 0 || source >= count || mask == 0)
        return;
    auto& slot = slots[(std::size_t) source];
    beginWrite (slot);
    for (int p = 0; p < remoteFieldCount; ++p)
    {
        if ((mask & bitOf (static_cast<RemoteField> (p))) == 0)
            continue;
        slot.value[p].store (values[static_cast<RemoteField> (p)], std::memory_order_release);
        slot.generation[p].store (slot.generation[p].load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    endWrite (slot);
}

void RemoteInbox::postName (int source, std::string_view name)
{
    if (source < 0 || source >= count)
        return;
    char text[8 * nameWords] {};
    std::memcpy (text, name.data(), cutAtCharacter (name, maxNameBytes));

    auto& slot = slots[(std::size_t) source];
    beginWrite (slot);
    for (int w = 0; w < nameWords; ++w)
    {
        std::uint64_t word;
        std::memcpy (&word, text + 8 * w, 8);
        slot.name[w].store (word, std::memory_order_release);
    }
    slot.generation[nameIndex].store (slot.generation[nameIndex].load (std::memory_order_relaxed) + 1, std::memory_order_release);
    endWrite (slot);
}

SourceValues RemoteInbox::current (int source) const
{
    SourceValues v;
    if (source < 0 || source >= count)
        return v;
    const auto& slot = slots[(std::size_t) source];
    for (int p = 0; p < remoteFieldCount; ++p)
    {
        // The producer is the only writer of `value` and `generation`, so it reads its own.
        const bool pending = slot.generation[p].load (std::memory_order_relaxed) != slot.drained[p].load (std::memory_order_acquire);
        v[static_cast<RemoteField> (p)] =
            pending ? slot.value[p].load (std::memory_order_relaxed) : slot.published[p].load (std::memory_order_relaxed);
    }
    return v;
}

void RemoteInbox::lastName (int source, char (&out)[maxNameBytes + 1]) const
{
    out[0] = 0;
    if (source < 0 || source >= count)
        return;
    std::uint64_t words[nameWords];
    for (int w = 0; w < nameWords; ++w)
        words[w] = slots[(std::size_t) source].name[w].load (std::memory_order_relaxed);
    nameOf (words, out);
}

std::string_view RemoteInbox::nameOf (const std::uint64_t (&words)[nameWords], char (&text)[maxNameBytes + 1])
{
    std::memcpy (text, words, maxNameBytes);
    text[maxNameBytes] = 0;
    return { text, std::strlen (text) };
}
} // namespace sorvane::remote
