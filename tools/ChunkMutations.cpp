/*
 * Makes altered copies of a plug-in state chunk, one naming another layout and three damaged,
 * leaving the chunk passed in untouched.
 */
#include "tools/ChunkMutations.h"

#include "core/PluginState.h"
#include "core/StateFormat.h"

namespace sorvane::tool
{
juce::MemoryBlock withLayout (const juce::MemoryBlock& chunk, const juce::File& layout)
{
    auto xml = PluginState::readChunk (chunk.getData(), (int) chunk.getSize());
    if (xml == nullptr)
        return chunk;
    xml->setAttribute (sorvane::stored::layoutFilePath, layout.getFullPathName());
    juce::MemoryBlock result;
    PluginState::writeChunk (*xml, result);
    return result;
}

std::vector<juce::MemoryBlock> damagedChunks (const juce::MemoryBlock& valid, std::mt19937& random)
{
    std::vector<juce::MemoryBlock> chunks;

    auto cut = valid;
    // The division rounds down, so a chunk of one byte becomes empty.
    cut.setSize (cut.getSize() / 2);
    chunks.push_back (cut);

    auto flipped = valid;
    // An empty chunk has no byte to flip, and the modulo would divide by zero. The XOR value lies
    // between 1 and 255, so each flip changes its byte, though a place drawn twice may be
    // restored.
    if (flipped.getSize() > 0)
        for (int i = 0; i < 32; ++i)
            flipped[(size_t) (random() % flipped.getSize())] ^= (char) (1 + random() % 255);
    chunks.push_back (flipped);

    juce::MemoryBlock noise (256);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random();
    chunks.push_back (noise);
    return chunks;
}
} // namespace sorvane::tool
