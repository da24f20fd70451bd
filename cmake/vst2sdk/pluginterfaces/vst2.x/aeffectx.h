// See aeffect.h beside this file.
#pragma once
#include "aeffect.h"
#include <pluginterfaces/fst/aeffectx.h>
