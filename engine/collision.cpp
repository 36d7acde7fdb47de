#include "engine/collision.h"
