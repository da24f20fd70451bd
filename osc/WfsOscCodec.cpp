#include "osc/WfsOscCodec.h"

#include <cstring>

//==============================================================================
WfsOscCodec::WfsOscCodec (const juce::String& name)
    : juce::Thread (name)
{}

WfsOscCodec::~WfsOscCodec()
{
    // The thread finishes its cycle, sleep included, before the socket goes away.
    signalThreadShouldExit();
    while (isThreadRunning())
        juce::Thread::sleep (2);

    if (socket != nullptr)
        socket->shutdown();
}

bool WfsOscCodec::socketIsOpen() const { return socket != nullptr && socket->getRawSocketHandle() >= 0; }

//==============================================================================
namespace
{
// OSC arguments are big-endian; strings are NUL-terminated and padded to four bytes.
class Writer
{
public:
    explicit Writer (char* b)
        : buffer (b)
    {}

    void string (const char* text)
    {
        const auto length = std::strlen (text);
        const auto padded = (length / 4 + 1) * 4;
        std::memcpy (buffer + offset, text, length);
        std::memset (buffer + offset + length, 0, padded - length);
        offset += (int) padded;
    }

    // Arguments are written only while they fit the buffer.
    bool fitsWord() const { return offset + 4 <= WfsOscCodecBroadcaster::bufferSize; }
    bool fitsString (const char* text) const { return offset + (int) std::strlen (text) <= WfsOscCodecBroadcaster::bufferSize - 1; }

    void int32 (std::int32_t value) { word ((std::uint32_t) value); }

    void float32 (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, 4);
        word (bits);
    }

    int length() const { return offset; }

private:
    void word (std::uint32_t v)
    {
        const char bytes[4] = { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v };
        std::memcpy (buffer + offset, bytes, 4);
        offset += 4;
    }

    char* buffer;
    int offset = 0;
};
} // namespace

int WfsOscCodecBroadcaster::composeIdle (char* buffer)
{
    // An empty type-tag string follows the address: OSC 1.0 receivers (liblo among them) drop
    // a message without one, and a receiver that matches on the address alone is unaffected.
    Writer w (buffer);
    w.string ("/wfs_idle");
    w.string (",");
    return w.length();
}

int WfsOscCodecBroadcaster::composeLoad (char* buffer, const char* path)
{
    Writer w (buffer);
    w.string ("/wfs_load");
    w.string (",is");
    w.int32 (1);
    if (w.fitsString (path))
        w.string (path);
    return w.length();
}

int WfsOscCodecBroadcaster::composeRender (char* buffer, const char* tags, const SceneSnapshot& scene, int destinationPort)
{
    Writer w (buffer);
    w.string ("/wfs_rend");

    if (tags[0] != ',' || 12 + (int) std::strlen (tags) > bufferSize - 1)
        return w.length();

    w.string (tags);

    // The arguments follow the tags: i (1), s ("test"), f (the area's width), then per source
    // f f f i i, then i (the destination port). Each is written only when its tag says so.
    const char* tag = tags + 1;
    auto nextIs = [&] (char type) { return *tag == type ? (++tag, true) : false; };

    if (nextIs ('i') && w.fitsWord())
        w.int32 (1);
    if (nextIs ('s') && w.fitsString ("test"))
        w.string ("test");
    if (nextIs ('f') && w.fitsWord())
        w.float32 (scene.areaWidth);

    for (const auto& c : scene.sources)
    {
        if (nextIs ('f') && w.fitsWord())
            w.float32 (c.x);
        if (nextIs ('f') && w.fitsWord())
            w.float32 (c.y);
        if (nextIs ('f') && w.fitsWord())
            w.float32 (c.gainDb);
        if (nextIs ('i') && w.fitsWord())
            w.int32 (c.mute ? 1 : 0);
        if (nextIs ('i') && w.fitsWord())
            w.int32 (c.solo ? 1 : 0);
    }

    if (nextIs ('i') && w.fitsWord())
        w.int32 (destinationPort);

    return w.length();
}

void WfsOscCodecBroadcaster::buildTypeTags (char (&tags)[256], int sourceCount)
{
    std::memset (tags, 0, sizeof (tags));
    std::strcat (tags, ",isf");
    // At most 50 sources fit the 255 characters.
    for (int i = 0; i < sourceCount && std::strlen (tags) + 5 + 1 < sizeof (tags) - 1; ++i)
        std::strcat (tags, "fffii");
    std::strcat (tags, "i");
}

//==============================================================================
WfsOscCodecBroadcaster::WfsOscCodecBroadcaster()
    : WfsOscCodec ("oscCodecThread" + juce::String (1))
{}

WfsOscCodecBroadcaster::~WfsOscCodecBroadcaster()
{
    // Stop here, while this class's members still exist for the thread to finish with.
    signalThreadShouldExit();
    while (isThreadRunning())
        juce::Thread::sleep (2);
}

bool WfsOscCodecBroadcaster::connect (int newPort, const juce::String& newAddress)
{
    // The framework's datagram socket without broadcasting: IPv4/UDP, 64 KiB buffers, address
    // reuse, unbound (the system picks the source port at the first send).
    auto newSocket = std::make_unique<juce::DatagramSocket> (false);
    socket = std::move (newSocket);
    port = newPort;
    address = newAddress;
    startThread();
    return true;
}

void WfsOscCodecBroadcaster::attachParameters (const ScenePublisher& scene)
{
    const juce::ScopedWriteLock lock (stateLock);
    buildTypeTags (typeTags, scene.sourceCount());
    parameters = &scene;
}

void WfsOscCodecBroadcaster::announceLayout (const juce::String& path)
{
    {
        // Under the lock, so that a second load during a cycle cannot tear the path the
        // thread is copying into its message.
        const juce::ScopedWriteLock lock (stateLock);
        std::memset (loadText, 0, sizeof (loadText));
        std::strncpy (loadText, path.toRawUTF8(), sizeof (loadText) - 1);
    }
    loadPending.exchange (true);
}

void WfsOscCodecBroadcaster::detachParameters()
{
    const juce::ScopedWriteLock lock (stateLock);
    parameters = nullptr;
}

void WfsOscCodecBroadcaster::run()
{
    running = true;
    std::unique_ptr<char[]> buffer (new char[(size_t) bufferSize]);

    while (! threadShouldExit())
    {
        int length = 0;

        if (loadPending.exchange (false))
        {
            const juce::ScopedWriteLock lock (stateLock);
            length = composeLoad (buffer.get(), loadText);
        }
        else
        {
            const juce::ScopedWriteLock lock (stateLock);
            if (parameters != nullptr)
            {
                parameters->read (latest);
                length = composeRender (buffer.get(), typeTags, latest, port);
            }
        }

        if (length == 0)
            length = composeIdle (buffer.get());

        // The framework's socket resolves the destination only when it differs from the last
        // one it resolved; an unresolvable destination drops this cycle's message.
        if (socketIsOpen())
            socket->write (address, port, buffer.get(), length);

        juce::Thread::sleep (sendIntervalMs);
    }

    running = false;
}
