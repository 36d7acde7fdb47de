// Narrow phase: the contact record, the contact buffer and the collision
// table that picks a contact test by the two shapes' kinds.
//
// In every test shape a comes first: normals point from a towards b and
// separation is negative when the shapes overlap. The buffer pointer behind
// out must be null on entry; it stays null when a test finds no contact.
#pragma once

#include <cstdint>

#include "rigid2d/shape.h"
#include "rigid2d/vector.h"

namespace rigid2d {

// One contact point between two shapes: what the narrow phase found, and
// what the solver prepares and accumulates for it.
struct Contact {
    Vec2 point;   // world contact point
    Vec2 normal;  // unit normal from shape a towards shape b
    float separation;  // signed distance along normal, negative when the shapes overlap
    Vec2 r1;  // point relative to body a, set by the contact pair each step
    Vec2 r2;  // point relative to body b, set by the contact pair each step
    float normalMass;   // effective mass along the normal, set by the pre-step
    float tangentMass;  // effective mass along the tangent, set by the pre-step
    float bounce;  // restitution target velocity
    float normalImpulse;   // accumulated, carried over between steps
    float tangentImpulse;  // accumulated, carried over between steps
    float biasImpulse;     // accumulated within one step only
    float bias;            // position-correction target velocity
    uint32_t featureId;    // matches a contact with last step's one
};

// A contact test: writes the contacts of a and b into a buffer it allocates
// behind out (see nextContactSlot), which the caller then owns, and returns
// their number.
using CollisionFn = int (*)(Shape* a, Shape* b, Contact** out);

// Indexed by a's type + 3 * b's type; only pairs with a's type <= b's are
// filled: circle with circle, segment and polygon, segment with polygon,
// polygon with polygon. Segments never collide with segments. An application
// may put a test of its own into an entry once the table is filled.
extern CollisionFn collisionTable[9];

// Fills the five entries of collisionTable (again, if they are filled).
// worldCreate and worldInit fill the table themselves the first time either
// runs, so an application need not call this. Writing the table while another
// thread creates or steps a world is a data race.
void initCollisionTable();

// Contacts of a and b (a's type not above b's); 0 for an empty table entry.
int collideShapes(Shape* a, Shape* b, Contact** out);

// Stores point, normal, separation and featureId and clears the accumulated
// impulses; the fields the contact pair prepares are left as they are.
Contact* contactInit(Contact* contact, Vec2 point, Vec2 normal, float separation, uint32_t featureId);

// Hands out the next slot of a growing buffer (room for 2 at first, then
// doubling), for contact tests of the application's own. *buffer is null for
// a new buffer; capacity and count are the buffer's, kept by the caller.
Contact* nextContactSlot(Contact** buffer, int* capacity, int* count);

// Symmetric hash of two 32-bit values.
inline uint32_t hashPair(uint32_t x, uint32_t y) { return (x * 0xC75F71E1u) ^ (y * 0xC75F71E1u); }

}  // namespace rigid2d
