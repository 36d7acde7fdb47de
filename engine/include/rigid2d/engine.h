// The engine's public interface: include this one header.
//
// Everything lives in namespace rigid2d.
#pragma once

#include "rigid2d/body.h"
#include "rigid2d/check.h"
#include "rigid2d/collision.h"
#include "rigid2d/contact_events.h"
#include "rigid2d/contact_pair.h"
#include "rigid2d/hash_set.h"
#include "rigid2d/joint.h"
#include "rigid2d/ptr_array.h"
#include "rigid2d/query.h"
#include "rigid2d/shape.h"
#include "rigid2d/sleep.h"
#include "rigid2d/soft_step.h"
#include "rigid2d/spatial_hash.h"
#include "rigid2d/task_system.h"
#include "rigid2d/vector.h"
#include "rigid2d/version.h"
#include "rigid2d/world.h"
#include "rigid2d/world_state.h"
