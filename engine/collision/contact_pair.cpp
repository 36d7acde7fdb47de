#include "engine/collision/contact_pair.h"

#include <cstdlib>
#include <cstring>

#include "engine/world/world.h"

namespace rigid2d {

float contactBiasFactor = 0.1f;
float collisionSlop = 0.1f;

ContactPair* contactPairCreate(Shape* shapeA, Shape* shapeB, int stepCount) {
    auto* pair = static_cast<ContactPair*>(std::calloc(1, sizeof(ContactPair)));
    pair->shapeA = shapeA;
    pair->shapeB = shapeB;
    pair->lastStep = stepCount;
    pair->colour = kColourNone;
    pair->eventStep = -1;  // no step's events have seen it
    return pair;
}

namespace {

// Frees the pair's contact buffer unless the contacts lie inside the pair.
void releaseContacts(ContactPair* pair) {
    if (pair->contacts != pair->inlineContacts) std::free(pair->contacts);
    pair->contacts = nullptr;
}

}  // namespace

void contactPairFree(ContactPair* pair) {
    if (pair != nullptr) releaseContacts(pair);
    std::free(pair);
}

Contact* contactPairResize(ContactPair* pair, int count) {
    if (count == pair->contactCount) return pair->contacts;
    releaseContacts(pair);
    if (count > kContactPairInlineContacts) {
        pair->contacts = static_cast<Contact*>(std::calloc(size_t(count), sizeof(Contact)));
    } else if (count > 0) {
        pair->contacts = pair->inlineContacts;
        std::memset(pair->inlineContacts, 0, sizeof(pair->inlineContacts));
    }
    pair->contactCount = count;
    return pair->contacts;
}

namespace {

// Gives the new contacts the impulses of the pair's old ones with the same
// featureId; old contacts in index order, so the later of two sharing a
// feature wins.
void carryImpulses(const ContactPair* pair, Contact* contacts, int count) {
    for (int i = 0; i < pair->contactCount; i++) {
        const Contact& prev = pair->contacts[i];
        for (int k = 0; k < count; k++) {
            Contact& con = contacts[k];
            if (con.featureId == prev.featureId) {
                con.normalImpulse = prev.normalImpulse;
                con.tangentImpulse = prev.tangentImpulse;
            }
        }
    }
}

}  // namespace

void contactPairInject(ContactPair* pair, Contact* contacts, int count) {
    carryImpulses(pair, contacts, count);
    // Few contacts move into the pair, so that its contacts stay beside it
    // from step to step.
    releaseContacts(pair);
    if (count > 0 && count <= kContactPairInlineContacts) {
        std::memcpy(pair->inlineContacts, contacts, size_t(count) * sizeof(Contact));
        std::free(contacts);
        contacts = pair->inlineContacts;
    }
    pair->contacts = contacts;
    pair->contactCount = count;
}

void contactPairInjectCopy(ContactPair* pair, Contact* contacts, int count) {
    carryImpulses(pair, contacts, count);
    releaseContacts(pair);
    if (count > 0) {
        std::memcpy(pair->inlineContacts, contacts, size_t(count) * sizeof(Contact));
        pair->contacts = pair->inlineContacts;
    }
    pair->contactCount = count;
}

void contactPairCombineMaterials(ContactPair* pair) {
    pair->elasticity = pair->shapeA->elasticity * pair->shapeB->elasticity;
    pair->friction = pair->shapeA->friction * pair->shapeB->friction;
    pair->surfaceVelocity = vecSub(pair->shapeB->surfaceVelocity, pair->shapeA->surfaceVelocity);
}

void contactPairPreStep(ContactPair* pair, float invDt) {
    Body* a = pair->shapeA->body;
    Body* b = pair->shapeB->body;
    contactPairPreStepOn(pair, a, b, a->position, b->position, invDt, tuningOf(pair->shapeA->world));
}

void contactPairApplyImpulse(ContactPair* pair) {
    contactPairApplyImpulseOn(pair, pair->shapeA->body, pair->shapeB->body);
}

}  // namespace rigid2d
