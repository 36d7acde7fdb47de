// Public interface of the engine: everything an application needs.
#pragma once

#include "engine/body.h"
#include "engine/collision.h"
#include "engine/contact_pair.h"
#include "engine/hash_set.h"
#include "engine/joint.h"
#include "engine/ptr_array.h"
#include "engine/shape.h"
#include "engine/spatial_hash.h"
#include "engine/vector.h"
#include "engine/world.h"
