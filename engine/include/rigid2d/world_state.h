// Saving a world's dynamic state and putting it back, bit for bit: for
// rollback (predict, and when a late input arrives restore and step again),
// saved games and bug reports.
//
// The state is what later steps read and the steps change: every body's
// motion (position, rotation, velocities, bias velocities, forces), the static
// bodies' poses (the bodies of static shapes and immovable joint bodies, which
// the world does not integrate but a scene may turn), the joints' accumulated
// impulses and the settings their setters change (motors, limits, springs,
// a mouse joint's target), every live contact pair with its contacts' features and
// accumulated impulses, the last step's pair list, stepCount, and the
// application's fields (iterations, gravity, damping, solver, substeps). The
// structure (which bodies, shapes, joints and handlers the world has) is not
// copied: a state restores only into a world of the same structure, which its
// fingerprint checks. After a restore, stepping gives the results that stepping
// from the saved moment gave, with either solver.
//
// Masses, shapes' geometry and materials, joints' anchors and handlers belong
// to the structure and are not saved. Joint kinds of the application's own
// keep their own state. Shapes' bounding boxes are refreshed by the next step;
// queries between a restore and the next step see the shapes where the step
// before the restore left them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rigid2d/world.h"

namespace rigid2d {

// Why a state was refused; the world is left as it was.
enum StateError {
    kStateOk = 0,
    kStateTruncated,         // shorter than its header says
    kStateCorrupted,         // inconsistent lengths, counts or checksum
    kStateForeign,           // not a state of this engine (wrong magic)
    kStateWrongVersion,      // a layout this build does not read
    kStateStructureDiffers,  // saved from a world of another structure
    kStateWorldStepping,     // asked from inside worldStep
};

// A short lower-case description of the error ("truncated", ...).
const char* stateErrorName(StateError error);

// A hash of the world's structure: its bodies, shapes (ids and kinds, in the
// hashes' order), static bodies, joints (kinds) and handlers, and whether
// capsule contacts are on (worldSetCapsuleContacts).
uint64_t worldStructureFingerprint(const World* world);

// Bytes worldSaveState needs for the world as it is now.
size_t worldStateSize(const World* world);

// Writes the world's state into buffer, which the caller owns, of capacity
// bytes. Returns the bytes written, or 0 (writing nothing) when capacity is
// below worldStateSize or the world is inside worldStep.
size_t worldSaveState(const World* world, void* buffer, size_t capacity);

// Puts a state saved by worldSaveState back into world (the same world or one
// of the same structure). The state is checked in full before anything is
// changed: a refused state leaves the world exactly as it was. A state with a
// value that is not finite, or a rotation that is not a unit one, is refused
// as corrupted (such a world could not be stepped).
StateError worldRestoreState(World* world, const void* state, size_t size);

// A 64-bit digest of the world's motion: FNV-1a over the bit patterns of
// every body's position (x, y), angle, velocity (x, y) and angular velocity,
// in the order of bodies, each float's four bytes least significant first.
// Two worlds have the same checksum when their bodies' motion is bit for bit
// the same; an empty world's is the FNV offset basis, 0xcbf29ce484222325.
uint64_t worldChecksum(const World* world);

// ---- The file form ------------------------------------------------------------
//
// A state wrapped for storage: magic, format version, the engine's version,
// the structure fingerprint, the payload's length and a 64-bit checksum of
// it, then the state itself. Numbers are stored in the machine's byte order
// (little-endian on every target the engine is built for).

// Bytes of the file form of a state of stateSize bytes.
size_t stateFileSize(size_t stateSize);

// Writes the file form of state (stateSize bytes, from worldSaveState) into
// out (capacity bytes, caller-owned). Returns the bytes written, or 0 when
// capacity is too small or state is not a state.
size_t stateFileWrite(const void* state, size_t stateSize, void* out, size_t capacity);

// Checks a file form of size bytes: magic, version, length and checksum. On
// success points *state at the state inside data (not copied) and sets
// *stateSize; it can then be passed to worldRestoreState.
StateError stateFileRead(const void* data, size_t size, const void** state, size_t* stateSize);

}  // namespace rigid2d
