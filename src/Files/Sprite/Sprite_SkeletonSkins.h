// SkeletonSkinObject: a skin that a game built at run time (skeleton_skin_create),
// held by scripts as a struct value of object kind 23 and shared by reference by
// every skeleton instance that takes it as its custom skin.
//
// Lifetime: the object is collected like any struct, but while users > 0 (the
// instances showing it) it is a collector root, so a skin the script dropped stays
// alive until its last instance lets go. The runtime skin goes with the object's
// release (ClearWeakRefs, main thread), never from the collector thread: its
// attachments' reference counts are shared with the skeleton data's skins.
//
// The skin's entries name attachments of one skeleton data (their slot indices and
// mesh bone indices are that skeleton's), so it is only given to instances of it.
//
// Main thread only.
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>

inline constexpr int32_t OBJK_SkeletonSkin = 23;

struct SpSkin;
struct SpSkeletonData;

class SkeletonSkinObject : public CScriptObject
{
  public:
    // Entered in the collector's table; takes the skin (owns = 1).
    SkeletonSkinObject(SpSkin* skin, const SpSkeletonData* data);
    ~SkeletonSkinObject() override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;
    void ClearWeakRefs() override;

    // users + 1 (a root from the first); users - 1 (no longer a root at 0).
    void AddUser();
    void RemoveUser();

    SpSkin* skin = nullptr;
    uint8_t owns = 1;
    int32_t users = 0;
    const SpSkeletonData* data = nullptr; // the skeleton its entries belong to (not owned)
};

// The skin object behind a value, or null when it holds none.
SkeletonSkinObject* Skeleton_SkinObjectOf(const RValue& value);
