#include "engine/spatial_hash.h"
