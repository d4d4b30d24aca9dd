// CInstanceIterator: walks the instances one designator names — an instance id,
// an object index (its instances and its descendants'), self, other, all or the
// global object — correctly in the middle of a pass: after an object's own list it
// visits the instances changed to a matching object and those activated during the
// pass (both still pending), then on request the deactivated ones.
//
// The iterator yields candidates; callers skip dead, deactivated or scheduled
// instances (INSTANCE_SKIP_MASK) themselves where they need to.
#pragma once
#include "Files/Object/Object_Main.h"

#include <cstdint>

class CInstance;
class CScriptObject;

class CInstanceIterator
{
  public:
    void Init(int32_t id, CScriptObject* self, CScriptObject* other, bool includeDeactivated);
    CScriptObject* Get(); // null at the end; may advance to the next matching candidate
    void Next();

    ObjectInstanceList::Node* node = nullptr;
    CInstance* allCurrent = nullptr;
    CInstance* deactivatedCurrent = nullptr;
    CObject* object = nullptr;
    CScriptObject* single = nullptr;
    int32_t id = 0;
    // -1 single instance, -2 all active, 0 object list, 1 changed-object list,
    // 2 activation set, 3 deactivated list
    int32_t state = -1;
    int32_t position = 0;
    uint8_t includeDeactivated = 0;

  private:
    bool deactivatedStarted = false;
};

// True when the instance's object is the object with index k or descends from it.
bool Instance_MatchesObject(const CInstance* inst, int32_t k);
