#include "engine/joint.h"
