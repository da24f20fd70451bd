/*
 * Loads a render node's state, lays the command line's settings over it, and writes it back
 * without letting those settings into the file. A caller has to keep two things from readState
 * until the save: an element that applyOverrides has not touched, which stateToSave compares with,
 * and the form, which encodeState needs. The encoded bytes then go to replaceAtomically. Failures
 * come back as message strings, and nothing is kept here between calls.
 */
#include "node/StateFile.h"

#include "core/CheckedXml.h"
#include "core/LayoutFile.h"
#include "core/PluginState.h"
#include "core/StateFormat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::node
{
std::unique_ptr<juce::XmlElement> readState (const juce::File& file, StateForm& form, juce::String& error)
{
    const auto& path = file.getFullPathName();
    juce::MemoryBlock bytes;
    if (! file.existsAsFile())
    {
        error = "state file " + path + " does not exist";
        return nullptr;
    }
    if (! file.loadFileAsData (bytes))
    {
        error = "cannot read state file " + path;
        return nullptr;
    }
    if (bytes.getSize() == 0)
    {
        error = "state file " + path + " is empty";
        return nullptr;
    }

    std::unique_ptr<juce::XmlElement> state;
    // The size is tested first because littleEndianInt reads four bytes. Those bytes alone choose
    // the form: once they equal the magic, a chunk that cannot be decoded is reported as damaged
    // and not tried as XML.
    if (bytes.getSize() >= 4 && juce::ByteOrder::littleEndianInt (bytes.getData()) == PluginState::magic)
    {
        form = StateForm::chunk;
        // The size is passed as an int, so a larger buffer is cut to the largest int instead of
        // turning into a negative size.
        state = PluginState::readChunk (bytes.getData(), (int) juce::jmin (bytes.getSize(), (size_t) std::numeric_limits<int>::max()));
        if (state == nullptr)
        {
            error = "state file " + path + " is a damaged state chunk (its length or its XML text cannot be read)";
            return nullptr;
        }
    }
    else
    {
        form = StateForm::xml;
        auto parsed = CheckedXml::parse (static_cast<const char*> (bytes.getData()), bytes.getSize());
        if (parsed.root == nullptr)
        {
            error = "state file " + path + " is neither a state chunk nor XML: " + parsed.error;
            return nullptr;
        }
        state = std::move (parsed.root);
    }

    // Both forms meet here. Readable XML of another kind is refused by its root tag, compared
    // without regard to case; `form` has already been set by then.
    if (! state->getTagName().equalsIgnoreCase (stored::stateType))
    {
        error = "state file " + path + " holds <" + state->getTagName() + ">, not a state (<" + stored::stateType + ">)";
        return nullptr;
    }
    return state;
}

// Only settings given on the command line enter the set, because the presence of a name is what
// later marks an attribute as overridden.
juce::NamedValueSet overridesOf (const NodeOptions& options)
{
    juce::NamedValueSet set;
    if (options.layout.has_value())
        set.set (stored::layoutFilePath, options.layout->getFullPathName());
    if (options.rendererId.has_value())
        set.set (stored::rendererId, *options.rendererId);
    for (const auto& [name, value] : options.remote)
        set.set (juce::Identifier (name), value);
    return set;
}

void applyOverrides (juce::XmlElement& state, const juce::NamedValueSet& overrides)
{
    for (const auto& [name, value] : overrides)
        state.setAttribute (name, value.toString());
}

juce::String stateProblem (const juce::XmlElement& state)
{
    const auto path = state.getStringAttribute (stored::layoutFilePath).trim();
    if (path.isEmpty())
        return "the state names no loudspeaker layout (give one with --layout FILE)";
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return "layout file " + path + " does not exist";

    // A null layout and one without a file path both count as unreadable; the parse error is
    // quoted when there is one.
    const auto layout = LayoutFile::read (juce::File (path));
    if (layout == nullptr || layout->filePath.empty())
        return "layout file " + path + " cannot be used: " +
            (layout == nullptr || layout->parseError.empty() ? juce::String ("it cannot be read") : juce::String (layout->parseError));
    if (layout->nchannel <= 0)
        return "layout file " + path + " cannot be used: it lists no loudspeaker";
    return {};
}

std::unique_ptr<juce::XmlElement> stateToSave (const juce::XmlElement& current, const juce::XmlElement& asRead,
                                               const juce::NamedValueSet& overrides)
{
    auto saved = std::make_unique<juce::XmlElement> (current);
    // If the file had no renderer id and the command line gave one, the attribute is removed
    // again; had the file held 3, 3 is put back. Whatever `current` holds under an overridden name
    // is dropped, even if it changed since; its other attributes are kept.
    for (const auto& [name, value] : overrides)
    {
        juce::ignoreUnused (value);
        if (asRead.hasAttribute (name.toString()))
            saved->setAttribute (name, asRead.getStringAttribute (name.toString()));
        else
            saved->removeAttribute (name);
    }
    return saved;
}

juce::MemoryBlock encodeState (const juce::XmlElement& state, StateForm form)
{
    juce::MemoryBlock bytes;
    if (form == StateForm::chunk)
        PluginState::writeChunk (state, bytes);
    else
    {
        const auto text = state.toString();
        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return bytes;
}

namespace
{
// Reads errno, so it has to run before another call can change it.
juce::String systemError (const juce::String& what) { return what + ": " + juce::String (std::generic_category().message (errno)); }

// write may take fewer bytes than offered, so the loop advances by what was taken: if 60 of 100
// bytes go out, the next call offers the remaining 40.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

bool replaceAtomically (const juce::File& file, const juce::MemoryBlock& bytes, juce::String& error)
{
    const auto folder = file.getParentDirectory();
    // The new file goes into the same folder because rename cannot cross file systems. mkstemp
    // overwrites the X's in this buffer, so it holds the real name only after the call.
    auto pattern = (file.getFullPathName() + ".tmp-XXXXXX").toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
    {
        error = systemError ("cannot create a new file in " + folder.getFullPathName());
        return false;
    }
    const juce::String temporary (pattern);

    // The new file gets the old one's permissions (mkstemp makes it readable by its owner only).
    struct stat old
    {};
    // The mask keeps the permission, set-id and sticky bits and drops the file type. With no old
    // file to copy from, the mode mkstemp chose stays.
    if (::stat (file.getFullPathName().toRawUTF8(), &old) == 0)
        ::fchmod (fd, old.st_mode & 07777);

    // The data is flushed before the rename; otherwise a power cut could leave the final name on a
    // file whose contents never reached the disk.
    const bool written = writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize()) && ::fsync (fd) == 0;
    // Built before close and unlink, since either may replace the errno of a failed write.
    const auto writeError = systemError ("cannot write " + temporary);
    if (::close (fd) != 0 || ! written)
    {
        error = writeError;
        ::unlink (temporary.toRawUTF8());
        return false;
    }
    if (::rename (temporary.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        error = systemError ("cannot rename " + temporary + " to " + file.getFullPathName());
        ::unlink (temporary.toRawUTF8());
        return false;
    }

    // The rename itself reaches the disk once the folder is flushed.
    if (const int dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY); dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return true;
}
} // namespace sorvane::node
