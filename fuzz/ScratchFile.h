#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

// The loaders under test take a file, as the editor's chooser and the processor hand them one:
// each input is written to a file of this process's own in the temporary folder ($TMPDIR, else
// /tmp; several fuzzing processes may run side by side), which goes when the process ends
// normally. fuzz/run.sh points $TMPDIR into its scratch folder, so that the files of processes
// ended on a crash go with it.
class ScratchFile
{
public:
    ScratchFile (const char* stem, const char* extension)
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile (juce::String ("sorvane-fuzz-") + stem + "-" + juce::String ((int) getpid()) + extension))
    {}

    ~ScratchFile() { file.deleteFile(); }

    // Replaces the file's content with exactly `size` bytes (an empty input leaves an empty file).
    void write (const void* data, size_t size) const
    {
        juce::FileOutputStream out (file);

        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            out.write (data, size);
        }
    }

    const juce::File file;

    JUCE_DECLARE_NON_COPYABLE (ScratchFile)
};
