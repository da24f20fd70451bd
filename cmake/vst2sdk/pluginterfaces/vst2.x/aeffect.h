// The framework's VST2 client and host include the ABI under this path; the declarations
// come from Debian's fst-dev, with one correction below.
#pragma once

// fst declares VstSpeakerArrangement with a flexible `speakers[]` array, but the ABI that
// hosts and plug-ins exchange (and that the framework sizes its buffers by) carries eight
// speakers inline: an arrangement for n > 8 channels is allocated as the struct plus n - 8
// further entries. With fst's declaration those buffers are eight entries short and the
// framework writes past them, so the struct is declared here with its ABI size instead.
#define VstSpeakerArrangement fstFlexibleVstSpeakerArrangement
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement

typedef struct
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;
