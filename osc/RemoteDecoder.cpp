#include "osc/RemoteDecoder.h"

#include "engine/RemoteMapping.h"
#include "engine/Utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

namespace sorvane::remote
{
// --- Decoding ---

namespace
{
enum class Leaf
{
    xyz,
    xy,
    x,
    y,
    aed,
    azim,
    dist,
    gain,
    mute,
    name,
};

struct LeafInfo
{
    const char* text;
    Leaf leaf;
    int arguments;
    unsigned used; // bits of the arguments whose value is applied (the others are only type-checked)
};

constexpr LeafInfo leaves[] = {
    { "xyz", Leaf::xyz, 3, 0b011 }, { "xy", Leaf::xy, 2, 0b011 },   { "x", Leaf::x, 1, 0b1 },       { "y", Leaf::y, 1, 0b1 },
    { "aed", Leaf::aed, 3, 0b101 }, { "azim", Leaf::azim, 1, 0b1 }, { "dist", Leaf::dist, 1, 0b1 }, { "gain", Leaf::gain, 1, 0b1 },
    { "mute", Leaf::mute, 1, 0b1 }, { "name", Leaf::name, 1, 0b1 },
};

constexpr std::string_view addressPrefix = "/adm/obj/";

struct Address
{
    ObjectPattern object;
    const LeafInfo* leaf = nullptr;
};

bool parseAddress (std::string_view path, Address& out)
{
    if (path.substr (0, addressPrefix.size()) != addressPrefix)
        return false;
    const auto rest = path.substr (addressPrefix.size());
    const auto slash = rest.find ('/');
    if (slash == std::string_view::npos)
        return false;
    const auto leafText = rest.substr (slash + 1);
    for (const auto& info : leaves)
        if (leafText == info.text)
            out.leaf = &info;
    return out.leaf != nullptr && out.object.parse (rest.substr (0, slash));
}

// liblo hands out arguments at 4-byte offsets within the message, so they are copied out by
// bytes rather than read through its union, which wants 8-byte alignment.
template <typename T>
T argumentAs (const lo_arg* arg)
{
    T v;
    std::memcpy (&v, arg, sizeof (T));
    return v;
}

bool numberOf (char type, const lo_arg* arg, bool takesTrueFalse, double& out)
{
    switch (type)
    {
        case LO_FLOAT:
            out = argumentAs<float> (arg);
            return true;
        case LO_DOUBLE:
            out = argumentAs<double> (arg);
            return true;
        case LO_INT32:
            out = argumentAs<std::int32_t> (arg);
            return true;
        case LO_INT64:
            out = (double) argumentAs<std::int64_t> (arg);
            return true;
        case LO_TRUE:
        case LO_FALSE:
            out = type == LO_TRUE ? 1.0 : 0.0;
            return takesTrueFalse;
        default:
            return false;
    }
}

// The arguments of one message, read and checked once for every instance.
struct Arguments
{
    bool query = false;
    double number[3] {};
    std::string_view text;
    bool clamped = false;
    // The position for xyz, xy, x, y and aed: it does not depend on where a source is.
    SourceValues values;
    unsigned mask = 0;
};

// Reads and maps the arguments; returns the reason when the message is to be ignored.
bool readArguments (const LeafInfo& leaf, const char* types, lo_arg** argv, int argc, Arguments& a, Ignored& why)
{
    if (argc == 0)
    {
        a.query = true;
        return true;
    }
    why = Ignored::badArguments;
    if (argc != leaf.arguments)
        return false;

    if (leaf.leaf == Leaf::name)
    {
        if (types[0] != LO_STRING && types[0] != LO_SYMBOL)
            return false;
        a.text = reinterpret_cast<const char*> (argv[0]);
        return utf8::isValid (a.text);
    }

    for (int i = 0; i < argc; ++i)
        if (! numberOf (types[i], argv[i], leaf.leaf == Leaf::mute, a.number[i]))
            return false;
    why = Ignored::notFinite;
    for (int i = 0; i < argc; ++i)
        if ((leaf.used >> i & 1u) != 0 && ! std::isfinite (a.number[i]))
            return false;

    const auto setPosition = [&a] (adm::Mapped x, adm::Mapped y, bool polarClamped) {
        a.values.xPos = (float) x.value;
        a.values.yPos = (float) y.value;
        a.mask = bitOf (RemoteField::xPos) | bitOf (RemoteField::yPos);
        a.clamped = x.clamped || y.clamped || polarClamped;
    };
    const auto setOne = [&a] (RemoteField p, adm::Mapped m) {
        a.values[p] = (float) m.value;
        a.mask = bitOf (p);
        a.clamped = m.clamped;
    };

    switch (leaf.leaf)
    {
        case Leaf::xyz:
        case Leaf::xy:
            setPosition (*adm::positionFromCoordinate (a.number[0]), *adm::positionFromCoordinate (a.number[1]), false);
            break;
        case Leaf::x:
            setOne (RemoteField::xPos, *adm::positionFromCoordinate (a.number[0]));
            break;
        case Leaf::y:
            setOne (RemoteField::yPos, *adm::positionFromCoordinate (a.number[0]));
            break;
        case Leaf::aed:
        {
            const auto p = *adm::planeFromPolar (a.number[0], a.number[2]);
            setPosition (*adm::positionFromCoordinate (p.plane.x), *adm::positionFromCoordinate (p.plane.y), p.clamped);
            break;
        }
        case Leaf::gain:
            setOne (RemoteField::gain, *adm::gainDbFromLinear (a.number[0]));
            break;
        case Leaf::mute:
            setOne (RemoteField::mute, { *adm::muteFromNumber (a.number[0]), false });
            break;
        case Leaf::azim:
        case Leaf::dist:
        case Leaf::name:
            // Depend on each source's place, or are no number: per source, below.
            break;
    }
    return true;
}

adm::Plane planeOf (const SourceValues& v) { return { adm::coordinateFromPosition (v.xPos), adm::coordinateFromPosition (v.yPos) }; }

// Posts values to the inbox, and to a follower's step.
void post (RemoteTarget& target, int s, unsigned mask, const SourceValues& values)
{
    target.inbox->post (s, mask, values);
    if (target.follow == nullptr)
        return;
    for (int p = 0; p < remoteFieldCount; ++p)
        if ((mask >> p & 1u) != 0)
            target.pending.set (s, (RemoteField) p, values[(RemoteField) p]);
}

// Applies a message with arguments to source `s` of `target`.
void apply (const LeafInfo& leaf, const Arguments& a, RemoteTarget& target, int s, bool& clamped)
{
    auto& inbox = *target.inbox;
    switch (leaf.leaf)
    {
        case Leaf::azim:
        case Leaf::dist:
        {
            // A lone azimuth keeps the distance the source has now, a lone distance its azimuth.
            const auto now = adm::polarFromPlane (planeOf (inbox.current (s)));
            const auto azimuth = leaf.leaf == Leaf::azim ? a.number[0] : now.azimuth;
            const auto distance = leaf.leaf == Leaf::dist ? a.number[0] : std::min (now.distance, 1.0);
            const auto p = *adm::planeFromPolar (azimuth, distance);
            SourceValues v;
            v.xPos = (float) adm::positionFromCoordinate (p.plane.x)->value;
            v.yPos = (float) adm::positionFromCoordinate (p.plane.y)->value;
            post (target, s, bitOf (RemoteField::xPos) | bitOf (RemoteField::yPos), v);
            clamped = clamped || p.clamped;
            break;
        }
        case Leaf::name:
            inbox.postName (s, a.text);
            break;
        default:
            post (target, s, a.mask, a.values);
            clamped = clamped || a.clamped;
            break;
    }
}

// Answers a query for source `s`, object number `object`, with the value it has now.
bool answer (const LeafInfo& leaf, const RemoteTarget& target, int s, int object, Endpoint sender, ReplySink& replies)
{
    const auto now = target.inbox->current (s);
    const auto plane = planeOf (now);
    const auto polar = adm::polarFromPlane (plane);

    std::unique_ptr<std::remove_pointer_t<lo_message>, void (*) (lo_message)> m (lo_message_new(), lo_message_free);
    if (m == nullptr)
        return false;
    const auto add = [&m] (double v) { lo_message_add_float (m.get(), (float) v); };
    switch (leaf.leaf)
    {
        case Leaf::xyz:
            add (plane.x);
            add (plane.y);
            add (0.0);
            break;
        case Leaf::xy:
            add (plane.x);
            add (plane.y);
            break;
        case Leaf::x:
            add (plane.x);
            break;
        case Leaf::y:
            add (plane.y);
            break;
        case Leaf::aed:
            add (polar.azimuth);
            add (0.0);
            add (polar.distance);
            break;
        case Leaf::azim:
            add (polar.azimuth);
            break;
        case Leaf::dist:
            add (polar.distance);
            break;
        case Leaf::gain:
            add (adm::linearFromGainDb (now.gainDb));
            break;
        case Leaf::mute:
            lo_message_add_int32 (m.get(), adm::muteFromParameter (now.mute));
            break;
        case Leaf::name:
        {
            char name[RemoteInbox::maxNameBytes + 1];
            target.inbox->lastName (s, name);
            lo_message_add_string (m.get(), name);
            break;
        }
    }
    char path[64];
    std::snprintf (path, sizeof (path), "/adm/obj/%d/%s", object, leaf.text);
    return replies.send (sender.address, target.replyPort, path, m.get());
}

void ignoreInAll (const std::vector<RemoteTarget*>& targets, Ignored why)
{
    for (auto* t : targets)
        t->counters->ignore (why);
}

struct Context
{
    Endpoint sender;
    const std::vector<RemoteTarget*>& targets;
    ReplySink& replies;
    // The fields answered so far in this datagram, a bit per leaf for each source of each
    // target (in the targets' order): each is answered once however often it is asked.
    std::vector<std::uint16_t>& answered;

    // True the first time (target `t`, source `s`, `leaf`) is asked in the datagram.
    bool firstAsked (std::size_t t, int s, const LeafInfo& leaf) const
    {
        if (answered.empty())
            for (auto* target : targets)
                answered.resize (answered.size() + (std::size_t) target->inbox->sourceCount());
        std::size_t index = (std::size_t) s;
        for (std::size_t k = 0; k < t; ++k)
            index += (std::size_t) targets[k]->inbox->sourceCount();
        const auto bit = (std::uint16_t) (1u << (unsigned) (&leaf - leaves));
        if ((answered[index] & bit) != 0)
            return false;
        answered[index] |= bit;
        return true;
    }
};
static_assert (std::size (leaves) <= 16, "a bit per leaf");

// An OSC time tag of 1 (0 seconds, 1 fraction) means "immediately".
constexpr std::uint64_t immediately = 1;

std::uint64_t bigEndian64 (const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

void decodeMessage (const std::uint8_t* data, std::size_t size, const Context& c)
{
    auto* bytes = const_cast<std::uint8_t*> (data); // liblo reads it only
    const char* path = lo_get_path (bytes, (ssize_t) size);
    if (path == nullptr)
        return ignoreInAll (c.targets, Ignored::malformed);

    int result = 0;
    std::unique_ptr<std::remove_pointer_t<lo_message>, void (*) (lo_message)> message (lo_message_deserialise (bytes, size, &result),
                                                                                       lo_message_free);
    const char* types = "";
    lo_arg** argv = nullptr;
    int argc = 0;
    if (message != nullptr)
    {
        types = lo_message_get_types (message.get());
        argv = lo_message_get_argv (message.get());
        argc = lo_message_get_argc (message.get());
    }
    else if ((std::size_t) lo_strsize (path) != size)
        // Only an address with no type tags at all, as older senders write a message without
        // arguments, is taken without liblo's message.
        return ignoreInAll (c.targets, Ignored::malformed);

    Address address;
    if (! parseAddress (path, address))
        return ignoreInAll (c.targets, Ignored::unknownAddress);

    Arguments arguments;
    Ignored why = Ignored::badArguments;
    const bool usable = readArguments (*address.leaf, types, argv, argc, arguments, why);

    bool taken = false;
    for (std::size_t t = 0; t < c.targets.size(); ++t)
    {
        auto* target = c.targets[t];
        static_assert (maxSources <= 64, "a bit per source");
        bool matched = false, clamped = false;
        for (auto objects = address.object.matching (target->firstObject, target->inbox->sourceCount()); objects != 0;
             objects &= objects - 1)
        {
            const auto s = __builtin_ctzll (objects);
            const auto object = target->firstObject + s;
            if (! matched)
            {
                matched = taken = true;
                if (! target->allow.allows (c.sender.address))
                {
                    target->counters->ignore (Ignored::refusedSender);
                    break;
                }
                if (! usable)
                {
                    target->counters->ignore (why);
                    break;
                }
            }
            if (arguments.query)
            {
                if (c.firstAsked (t, s, *address.leaf))
                    target->counters->reply (answer (*address.leaf, *target, s, object, c.sender, c.replies));
            }
            else
                apply (*address.leaf, arguments, *target, s, clamped);
        }
        if (matched && usable && target->allow.allows (c.sender.address))
            target->counters->accept (clamped);
    }
    if (! taken)
        ignoreInAll (c.targets, Ignored::noSuchObject);
}

bool isBundle (const std::uint8_t* data, std::size_t size) { return size >= 8 && std::memcmp (data, "#bundle", 8) == 0; }

std::uint32_t bigEndian32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}

// Walks a packet: checks its framing when `c` is null, else decodes its messages in order.
// Returns the reason the packet is to be ignored whole, or nothing.
bool walk (const std::uint8_t* data, std::size_t size, int depth, const Context* c, Ignored& why)
{
    if (! isBundle (data, size))
    {
        why = Ignored::malformed;
        if (size == 0 || size % 4 != 0)
            return false;
        if (c != nullptr)
            decodeMessage (data, size, *c);
        return true;
    }
    why = Ignored::nestedTooDeep;
    if (depth >= RemoteDecoder::maxBundleDepth)
        return false;
    why = Ignored::malformed;
    if (size < 16)
        return false;
    // The time tag is not waited for: a bundle's messages are applied as it arrives (a
    // follower places its values by the tag, decode).
    std::size_t pos = 16;
    while (pos < size)
    {
        if (size - pos < 4)
            return false;
        const auto length = bigEndian32 (data + pos);
        pos += 4;
        if (length == 0 || length % 4 != 0 || length > size - pos)
            return false;
        if (! walk (data + pos, length, depth + 1, c, why))
            return false;
        pos += length;
    }
    return true;
}
} // namespace

void RemoteDecoder::decode (const std::uint8_t* data, std::size_t size, Endpoint sender, const std::vector<RemoteTarget*>& targets,
                            ReplySink& replies, std::uint64_t arrival)
{
    for (auto* t : targets)
        t->counters->noteSender (sender);
    // A sender that no instance admits costs no reading at all.
    if (std::none_of (targets.begin(), targets.end(), [sender] (const RemoteTarget* t) { return t->allow.allows (sender.address); }))
        return ignoreInAll (targets, Ignored::refusedSender);
    if (size > maxPacketBytes)
        return ignoreInAll (targets, Ignored::oversized);

    // The framing of the whole packet first: a bundle that is broken anywhere is ignored whole,
    // rather than applied up to the break.
    Ignored why = Ignored::malformed;
    if (! walk (data, size, 0, nullptr, why))
        return ignoreInAll (targets, why);

    for (auto* t : targets)
        t->pending.clear();

    std::vector<std::uint16_t> answered;
    const Context context { sender, targets, replies, answered };
    walk (data, size, 0, &context, why);

    // A follower's step: the datagram's values at its time.
    const auto tag = isBundle (data, size) ? bigEndian64 (data + 8) : immediately;
    for (auto* t : targets)
    {
        if (t->follow == nullptr || t->pending.empty())
            continue;
        t->pending.tag = tag == immediately ? arrival : tag;
        t->pending.arrival = arrival;
        t->pending.sender = follow::senderOf (sender.address, sender.port);
        if (! t->follow->push (t->pending))
            t->counters->dropStep();
    }
}
} // namespace sorvane::remote
