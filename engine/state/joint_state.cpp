/*
 * Saves and restores a joint's impulses and adjustable settings as a flat run of 4-byte words. A
 * single walk over the fields, chosen by joint type, drives four visitors that count, write, check
 * and read, so the record's layout is defined in one place. The record holds neither type nor
 * length: it must be read into a joint of the type that wrote it. Bodies and anchors are not
 * included, so that joint must already exist. Call jointStateSound before jointStateRead, which
 * does no checking itself.
 */
#include "engine/state/joint_state.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/solver/joint.h"

namespace rigid2d {

namespace {

// Calls visit(field) for every float and flag of the joint's record, in the
// record's order.
template <typename Visit>
void eachStateField(Joint* joint, Visit&& visit) {
    // The order of the visits is the layout: moving, adding or dropping one makes records written
    // earlier unreadable for that type. The type also decides the casts, so each case must match
    // its struct.
    switch (jointTypeOf(joint)) {
        case JointType::Distance: visit(static_cast<DistanceJoint*>(joint)->normalImpulse); return;
        case JointType::DistanceLimit: visit(static_cast<DistanceLimitJoint*>(joint)->normalImpulse); return;
        // Motor and limit settings travel with the impulses, so that a restored impulse meets the
        // settings it was built up under.
        case JointType::Hinge: {
            auto* j = static_cast<HingeJoint*>(joint);
            visit(j->impulse.x);
            visit(j->impulse.y);
            visit(j->motorImpulse);
            visit(j->lowerImpulse);
            visit(j->upperImpulse);
            visit(j->motorSpeed);
            visit(j->maxMotorTorque);
            visit(j->limitsOn);
            visit(j->lowerAngle);
            visit(j->upperAngle);
            return;
        }
        case JointType::Slot: {
            auto* j = static_cast<SlotJoint*>(joint);
            visit(j->impulse.x);
            visit(j->impulse.y);
            return;
        }
        case JointType::Slider: {
            auto* j = static_cast<SliderJoint*>(joint);
            visit(j->lockImpulse.x);
            visit(j->lockImpulse.y);
            visit(j->motorImpulse);
            visit(j->lowerImpulse);
            visit(j->upperImpulse);
            visit(j->motorSpeed);
            visit(j->maxMotorForce);
            visit(j->limitsOn);
            visit(j->lowerTranslation);
            visit(j->upperTranslation);
            return;
        }
        case JointType::Weld: {
            auto* j = static_cast<WeldJoint*>(joint);
            visit(j->impulse.x);
            visit(j->impulse.y);
            visit(j->angularImpulse);
            visit(j->frequency);
            visit(j->dampingRatio);
            return;
        }
        case JointType::Wheel: {
            auto* j = static_cast<WheelJoint*>(joint);
            visit(j->acrossImpulse);
            visit(j->springImpulse);
            visit(j->motorImpulse);
            visit(j->frequency);
            visit(j->dampingRatio);
            visit(j->motorSpeed);
            visit(j->maxMotorTorque);
            return;
        }
        case JointType::Mouse: {
            auto* j = static_cast<MouseJoint*>(joint);
            visit(j->impulse.x);
            visit(j->impulse.y);
            visit(j->target.x);
            visit(j->target.y);
            visit(j->frequency);
            visit(j->dampingRatio);
            visit(j->maxForce);
            return;
        }
        // Such a joint has an empty record: size 0, nothing written or read, and any record passes
        // as sound.
        case JointType::Other: return;
    }
}

constexpr size_t kWord = 4;
static_assert(sizeof(float) == kWord, "32-bit floats");

// Looks only at the fields' types, never their values, so a joint's size depends on its type
// alone.
struct Counter {
    size_t words = 0;
    void operator()(float&) { words += 1; }
    void operator()(bool&) { words += 1; }
};

// Copies bytes with memcpy, so the record needs no alignment; words are in the machine's own byte
// order. A flag is widened to a whole word, 0 or 1, to keep every field on the same stride.
struct WordWriter {
    unsigned char* at;
    void operator()(const float& value) {
        std::memcpy(at, &value, kWord);
        at += kWord;
    }
    void operator()(const bool& flag) {
        uint32_t word = flag ? 1u : 0u;
        std::memcpy(at, &word, kWord);
        at += kWord;
    }
};

// The joint's own fields are ignored and serve only to pick float or flag for each word. Infinity,
// not-a-number or a flag word of 2 fails the record, and a later good word cannot clear that
// failure.
struct SoundnessCheck {
    const unsigned char* at;
    bool sound = true;
    void operator()(float&) {
        float value;
        std::memcpy(&value, at, kWord);
        at += kWord;
        sound = sound && std::isfinite(value);
    }
    void operator()(bool&) {
        uint32_t word;
        std::memcpy(&word, at, kWord);
        at += kWord;
        sound = sound && word <= 1u;
    }
};

struct WordReader {
    const unsigned char* at;
    void operator()(float& value) {
        std::memcpy(&value, at, kWord);
        at += kWord;
    }
    void operator()(bool& flag) {
        uint32_t word;
        std::memcpy(&word, at, kWord);
        at += kWord;
        flag = word != 0u;
    }
};

}  // namespace

// The visits only read through the record when they write or check, so the
// const joint is visited as if it were not.
size_t jointStateSize(const Joint* joint) {
    // Passed as a named object, the visitor is taken by reference, so the total survives the walk.
    // A hinge visits 10 fields and gives 40 bytes, a wheel 7 and 28.
    Counter counter;
    eachStateField(const_cast<Joint*>(joint), counter);
    return counter.words * kWord;
}

// The caller provides at least jointStateSize(joint) bytes at out; nothing here checks the room.
void jointStateWrite(const Joint* joint, unsigned char* out) {
    eachStateField(const_cast<Joint*>(joint), WordWriter{out});
}

// Leaves the joint untouched, so a caller can reject a bad record before anything is overwritten.
// The record must hold jointStateSize(joint) bytes.
bool jointStateSound(const Joint* joint, const unsigned char* record) {
    SoundnessCheck check{record};
    eachStateField(const_cast<Joint*>(joint), check);
    return check.sound;
}

// Overwrites the fields in place, with no way back. Values derived from them, such as a wheel's
// spring terms, stay old until the next pre-step, and the bodies are not woken here.
void jointStateRead(Joint* joint, const unsigned char* record) { eachStateField(joint, WordReader{record}); }

}  // namespace rigid2d
