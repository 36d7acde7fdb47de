#include "engine/contact_pair.h"

float contactBiasFactor = 0.1f;
float collisionSlop = 0.1f;
