// What the three parts of the contact batches share: the packed layout of a
// batch in lanes, the copies of the bodies' velocities the solvers work on,
// and the body table of a build, which the order by levels fills too.
#pragma once

#include <cstddef>

#include "engine/solver/contact_batch.h"
#include "engine/solver/lanes.h"

namespace rigid2d {

constexpr int kBatchSize = kLaneWidth;
constexpr int kMaxBatchedContacts = 4;

// Packed fields of a batch, then of each of its contact rows.
enum PairLane { kFriction, kSurfaceVelocityX, kSurfaceVelocityY, kPairLanes };
enum RowLane { kBounce = kSharedRowLanes, kBias, kNormalImpulse, kTangentImpulse, kBiasImpulse, kRowLanes };

// Groups a batch of four pairs of `rows` contacts takes in lanes.
constexpr size_t batchLanes(int rows) { return kPairLanes + size_t(rows) * kRowLanes; }

inline void storeBody(const SolverBody& from, Body* body) {
    body->velocity = from.velocity;
    body->angularVelocity = from.angularVelocity;
    body->biasVelocity = from.biasVelocity;
    body->biasAngularVelocity = from.biasAngularVelocity;
}

inline void loadBody(SolverBody& to, const Body* body) {
    to = {body->velocity,         body->biasVelocity, body->angularVelocity,
          body->biasAngularVelocity, body->invMass,   body->invMoment};
}

// Ready queue of a pair: its contact count when it may share a batch, else 0.
int readyQueueOf(const ContactPair* pair, const Body* a, const Body* b);

// Forgets every body in the build's table and in bodies.
void resetBodyTable(ContactBatches* s);

// The body's entry in the build's table; a body seen for the first time
// takes the next place in bodies.
BatchBuildScratch::BodyEntry& bodyEntry(ContactBatches* s, Body* body);

// For a leveled build: the body's place among the world's bodies, or -1 for a
// body outside them.
int worldPlace(const ContactBatches* s, const Body* body);

}  // namespace rigid2d
