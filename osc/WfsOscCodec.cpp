#include "osc/WfsOscCodec.h"

#include <lo/lo.h>

#include <chrono>
#include <cstring>
#include <system_error>

//==============================================================================
WfsOscCodec::WfsOscCodec (const juce::String& threadName)
    : name (threadName)
{}

WfsOscCodec::~WfsOscCodec()
{
    // The subclass has stopped the thread already (its run uses the subclass's members); this
    // is for a thread that never started, and the socket goes away only after it.
    stop();

    if (socket != nullptr)
        socket->shutdown();
}

bool WfsOscCodec::start()
{
    {
        const std::lock_guard<std::mutex> lock (wakeMutex);
        stopping = false;
    }
    running.store (true);
    try
    {
        thread = std::thread ([this] {
            juce::Thread::setCurrentThreadName (name);
            // Nothing thrown may leave the thread (it would end the host's process); a cycle that
            // throws ends the sending, and isRunning says so.
            try
            {
                run();
            }
            catch (...)
            {
                running.store (false);
            }
        });
    }
    catch (const std::system_error&)
    {
        // The system would give no thread.
        running.store (false);
    }
    return running.load();
}

void WfsOscCodec::stop()
{
    running.store (false);
    if (! thread.joinable())
        return;
    {
        // Under the mutex, so that the thread cannot miss it between its test and its wait.
        const std::lock_guard<std::mutex> lock (wakeMutex);
        stopping = true;
    }
    wake.notify_all();
    // The wait between cycles ends at once; the cycle under way is finished first. That is
    // brief for a numeric address; a host name is looked up by the framework's socket within
    // the send (getaddrinfo, asked again each cycle while it fails), which can take as long as
    // the system's resolver does.
    thread.join();
}

bool WfsOscCodec::waitForNextCycle()
{
    std::unique_lock<std::mutex> lock (wakeMutex);
    return ! wake.wait_for (lock, std::chrono::milliseconds (sendIntervalMs), [this] { return stopping; });
}

void WfsOscCodec::setDestination (std::unique_ptr<juce::DatagramSocket> newSocket, int newPort, const juce::String& newAddress)
{
    jassert (! thread.joinable());
    const juce::ScopedWriteLock lock (stateLock);
    socket = std::move (newSocket);
    port = newPort;
    address = newAddress;
}

int WfsOscCodec::destinationPort() const
{
    const juce::ScopedReadLock lock (stateLock);
    return port;
}

juce::String WfsOscCodec::destinationAddress() const
{
    const juce::ScopedReadLock lock (stateLock);
    return address;
}

void WfsOscCodec::sendDatagram (const char* data, int length)
{
    // The destination changes only while no thread runs: no lock needed to read it here.
    if (socketIsOpen())
        socket->write (address, port, data, length);
}

bool WfsOscCodec::socketIsOpen() const { return socket != nullptr && socket->getRawSocketHandle() >= 0; }

//==============================================================================
namespace
{
// One OSC 1.0 message, framed by liblo (the remote control's OSC library): the address, the
// type tags of the arguments added, and the arguments, big-endian and padded to four bytes.
class OscMessage
{
public:
    explicit OscMessage (const char* pathToUse)
        : path (pathToUse),
          message (lo_message_new())
    {}

    ~OscMessage()
    {
        if (message != nullptr)
            lo_message_free (message);
    }

    OscMessage (const OscMessage&) = delete;
    OscMessage& operator= (const OscMessage&) = delete;

    // Arguments are added only while the whole message, type tags included, still fits the
    // buffer.
    bool fitsWord() const { return fits (4); }
    bool fitsString (const char* text) const { return fits (padded (std::strlen (text))); }

    void int32 (std::int32_t value) { added (message != nullptr && lo_message_add_int32 (message, value) == 0); }
    void float32 (float value) { added (message != nullptr && lo_message_add_float (message, value) == 0); }
    void string (const char* text) { added (message != nullptr && lo_message_add_string (message, text) == 0); }

    // Writes the message from offset 0 of a `bufferSize`-byte buffer; returns its length, or 0
    // when liblo could not build it.
    int writeTo (char* buffer) const
    {
        if (message == nullptr || failed)
            return 0;
        auto size = lo_message_length (message, path);
        if (size > (std::size_t) WfsOscCodecBroadcaster::bufferSize || lo_message_serialise (message, path, buffer, &size) == nullptr)
            return 0;
        return (int) size;
    }

private:
    // A string of `characters` bytes with its terminating NUL, padded to four bytes.
    static std::size_t padded (std::size_t characters) { return (characters / 4 + 1) * 4; }

    bool fits (std::size_t argumentBytes) const
    {
        if (message == nullptr)
            return false;
        // The type tags grow by one character, the leading comma included.
        const auto tags = 1 + (std::size_t) lo_message_get_argc (message);
        const auto after = lo_message_length (message, path) - padded (tags) + padded (tags + 1) + argumentBytes;
        return after <= (std::size_t) WfsOscCodecBroadcaster::bufferSize;
    }

    void added (bool ok) { failed = failed || ! ok; }

    const char* path;
    lo_message message;
    bool failed = false;
};
} // namespace

int WfsOscCodecBroadcaster::composeIdle (char* buffer)
{
    // An empty type-tag string follows the address: OSC 1.0 receivers (liblo among them) drop
    // a message without one, and a receiver that matches on the address alone is unaffected.
    return OscMessage ("/wfs_idle").writeTo (buffer);
}

int WfsOscCodecBroadcaster::composeLoad (char* buffer, const char* path)
{
    OscMessage m ("/wfs_load");
    m.int32 (1);
    if (m.fitsString (path))
        m.string (path);
    return m.writeTo (buffer);
}

int WfsOscCodecBroadcaster::composeRender (char* buffer, const char* tags, const SceneSnapshot& scene, int destinationPort)
{
    OscMessage m ("/wfs_rend");

    // Tags that are no OSC type tags compose nothing: the cycle sends the idle message.
    if (tags[0] != ',')
        return 0;

    // The arguments follow the tags: i (1), s ("test"), f (the area's width), then per source
    // f f f i i, then i (the destination port). Each is written only when its tag says so, so
    // that the message carries the tags up to the last argument the scene fills.
    const char* tag = tags + 1;
    auto nextIs = [&] (char type) { return *tag == type ? (++tag, true) : false; };

    if (nextIs ('i') && m.fitsWord())
        m.int32 (1);
    if (nextIs ('s') && m.fitsString ("test"))
        m.string ("test");
    if (nextIs ('f') && m.fitsWord())
        m.float32 (scene.areaWidth);

    for (const auto& c : scene.sources)
    {
        if (nextIs ('f') && m.fitsWord())
            m.float32 (c.x);
        if (nextIs ('f') && m.fitsWord())
            m.float32 (c.y);
        if (nextIs ('f') && m.fitsWord())
            m.float32 (c.gainDb);
        if (nextIs ('i') && m.fitsWord())
            m.int32 (c.mute ? 1 : 0);
        if (nextIs ('i') && m.fitsWord())
            m.int32 (c.solo ? 1 : 0);
    }

    if (nextIs ('i') && m.fitsWord())
        m.int32 (destinationPort);

    return m.writeTo (buffer);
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
    stop();
}

bool WfsOscCodecBroadcaster::connect (int newPort, const juce::String& newAddress)
{
    // A second connect moves the running sender: its thread stops before the socket changes.
    stop();
    // The framework's datagram socket without broadcasting: IPv4/UDP, 64 KiB buffers, address
    // reuse, unbound (the system picks the source port at the first send).
    auto newSocket = std::make_unique<juce::DatagramSocket> (false);
    setDestination (std::move (newSocket), newPort, newAddress);
    return start();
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

const ScenePublisher* WfsOscCodecBroadcaster::attachedScene() const
{
    const juce::ScopedReadLock lock (stateLock);
    return parameters;
}

std::string WfsOscCodecBroadcaster::renderTypeTags() const
{
    const juce::ScopedReadLock lock (stateLock);
    return typeTags;
}

std::string WfsOscCodecBroadcaster::pendingAnnouncement() const
{
    const juce::ScopedReadLock lock (stateLock);
    return loadPending.load() ? std::string (loadText) : std::string();
}

void WfsOscCodecBroadcaster::run()
{
    std::unique_ptr<char[]> buffer (new char[(size_t) bufferSize]);
    const auto sentToPort = destinationPort(); // the render message carries it

    do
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
                length = composeRender (buffer.get(), typeTags, latest, sentToPort);
            }
        }

        if (length == 0)
            length = composeIdle (buffer.get());

        sendDatagram (buffer.get(), length);
    } while (waitForNextCycle());
}
