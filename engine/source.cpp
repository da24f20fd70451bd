/*
 * Rebuilds the output map from scratch, so no earlier layout's entries survive.
 */
#include "source.h"

#include <algorithm>

void Source::Settings::mapOutputs (const WFSlayout& layout, int rendererId)
{
    _cindex.assign ((size_t) maxOutputs, -1);
    _noutp = std::clamp (layout.nchannel, 0, maxOutputs);

    // nchannel is a separate count and may exceed channels.size().
    for (int m = 0; m < _noutp && m < (int) layout.channels.size(); ++m)
        if (layout.channels[(size_t) m].renderer == rendererId)
            _cindex[(size_t) m] = m;
}
