/*
 * Frames an XML element as a host's block and reads it back: writing fills the length in last,
 * while reading checks the header, finds where the text ends and only then parses.
 */
#include "core/PluginState.h"

#include "core/CheckedXml.h"

#include <cstring>

namespace PluginState
{
void writeChunk (const juce::XmlElement& xml, juce::MemoryBlock& dest)
{
    {
        // The stream allocates ahead and trims `dest` to the bytes written when it is destroyed,
        // so this scope must close before the size is read below.
        juce::MemoryOutputStream out (dest, false);
        out.writeInt ((int) magic);
        out.writeInt (0); // length, filled in below once the text is written
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // A 109-byte block gives 109 - 8 - 1 = 100.
    const auto textLength = (std::uint32_t) (dest.getSize() - (size_t) headerSize - 1);
    const std::uint8_t lengthBytes[4] = { (std::uint8_t) textLength, (std::uint8_t) (textLength >> 8), (std::uint8_t) (textLength >> 16),
                                          (std::uint8_t) (textLength >> 24) };
    std::memcpy (static_cast<char*> (dest.getData()) + 4, lengthBytes, sizeof (lengthBytes));
}

std::unique_ptr<juce::XmlElement> readChunk (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < headerSize + 1)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return nullptr;

    // As a signed value, a stored length of 0x80000000 or more turns negative and is refused
    // below.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (storedLength <= 0)
        return nullptr;

    const auto* text = bytes + headerSize;
    auto textLength = (size_t) juce::jmin (storedLength, sizeInBytes - headerSize);

    // A zero ends the text: a zero byte, or in text saved as UTF-16 (which holds zero bytes
    // in most of its characters) a zero character.
    const auto* unsignedText = reinterpret_cast<const unsigned char*> (text);
    const bool utf16 =
        textLength >= 2 && ((unsignedText[0] == 0xff && unsignedText[1] == 0xfe) || (unsignedText[0] == 0xfe && unsignedText[1] == 0xff));

    if (utf16)
    {
        // Steps by whole characters after the mark: in little-endian 41 00 00 01 the middle zeros
        // belong to two characters and must not end the text.
        for (size_t i = 2; i + 1 < textLength; i += 2)
            if (text[i] == 0 && text[i + 1] == 0)
            {
                textLength = i;
                break;
            }
    }
    else if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, textLength)))
        textLength = (size_t) (zero - text);

    if (textLength == 0)
        return nullptr;

    return CheckedXml::parse (text, textLength).root;
}
} // namespace PluginState
