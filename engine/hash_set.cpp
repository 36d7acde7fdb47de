#include "engine/hash_set.h"
