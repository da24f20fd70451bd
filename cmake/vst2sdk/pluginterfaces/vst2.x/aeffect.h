// The framework's VST2 client and host include the ABI under this path; the declarations
// come from Debian's fst-dev, with two structs corrected to their ABI size below.
#pragma once

// fst declares VstSpeakerArrangement with a flexible `speakers[]` array, but the ABI that
// hosts and plug-ins exchange (and that the framework sizes its buffers by) carries eight
// speakers inline: an arrangement for n > 8 channels is allocated as the struct plus n - 8
// further entries. With fst's declaration those buffers are eight entries short and the
// framework writes past them, so the struct is declared here with its ABI size instead.
//
// fst also leaves the 48 reserved bytes off the end of VstPinProperties. Effects write the
// short label with its terminating zero (nine bytes) into the eight-byte field, which in the
// ABI lands in those reserved bytes; with fst's shorter struct a host's pin query overflows.
#define VstSpeakerArrangement fstFlexibleVstSpeakerArrangement
#define VstPinProperties fstShortVstPinProperties
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

typedef struct
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
} VstPinProperties;

typedef struct
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;
