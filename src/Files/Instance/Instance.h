// CInstance: a running instance of an object.
//
// Not yet: this is the least instance variable access needs — an id, an object
// index, the flags word and the room's instance list with the id map. Built-in
// instance variables, events, sprites, collisions and the object definitions come
// with the instances work, which replaces this file's body and keeps these names.
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>

inline constexpr uint32_t INSTANCE_DEAD = 0x1;
inline constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
inline constexpr uint32_t INSTANCE_CREATED = 0x4;
inline constexpr uint32_t INSTANCE_MARKED = 0x100000;

class CInstance : public CScriptObject
{
  public:
    int32_t m_id = 0;
    int32_t m_objectIndex = 0;
    uint32_t m_instanceFlags = INSTANCE_CREATED;
    CInstance* m_pNext = nullptr; // next in the room's active list

    // Active for `with` and variable access: created, not dead, deactivated or marked.
    bool IsActive() const { return (m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_MARKED | INSTANCE_CREATED)) == INSTANCE_CREATED; }
};

// Creates an instance of an object index in the room's list (appended last).
CInstance* Instance_Create(int32_t objectIndex, int32_t id);
CInstance* VM_FindInstanceById(int32_t id);
CInstance* Instance_First(); // the room's active list
CInstance* Instance_FindFirstOfObject(int32_t n);
// The same without the message (for message texts themselves).
CInstance* Instance_FindFirstOfObjectQuiet(int32_t n);
void Instance_FreeAll();
