#pragma once

#include "engine/WFSlayout.h"

namespace sorvane::test
{
// The equivalent of layouts/square-16.xml, built in code. 16 loudspeakers 1 m apart on a 4 m
// square, listed clockwise (y up) from the top left, all of renderer number 1; the array
// polygon runs through the outermost loudspeaker of each side (channels 0, 3, 4, 7, 8, 11, 12,
// 15). maxDistance 10 m, addDistance 3 m, the transition zone 0.5 m either side of the array.
//
//        0(-1.5,2)  1  2  3(1.5,2)
//   15(-2,1.5)                 4(2,1.5)
//   14                         5
//   13                         6
//   12(-2,-1.5)                7(2,-1.5)
//        11(-1.5,-2) 10  9  8(1.5,-2)
WFSlayout square16();
} // namespace sorvane::test
