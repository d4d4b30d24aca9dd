// The base of every script-visible object of the sequence model, the global
// version counter, the object kinds, and the one table-driven binding of their
// script properties.
//
// Change tracking: every object keeps a change version (the counter's value when
// it was made or last marked changed) and a refresh stamp (when its derived data
// were last recomputed). A consumer that caches something derived from an object
// asks ChangedSince(version it computed at); an object whose stamp is older than
// the counter refreshes itself first (aggregating objects take their children's
// versions then), so each aggregate recomputes at most once per counter value.
// The counter starts at 1 and is never reset, not even by a relaunch.
//
// Properties: a class is a table of SequenceProperty rows (name, kind, the field,
// the change it causes, its range and, for lists, the element kind and messages).
// SEQUENCE_PROPERTY(row) turns a row into the native getter and setter pair that
// SetupNativeClass binds; the rows say everything a class's accessors do, and a
// later class only adds rows. A row whose rule no field kind covers (the track and
// keyframe lists, colours, matrices, links) names one of a few shared routines and
// the parameter it takes from the row (Custom); the class tables are in
// Sequence_Properties.h. Shared rules: a scalar read or written with an index
// is refused; a list read makes a new array each time; a whole-list write checks
// every entry before it replaces anything; an element write may replace an entry
// or append one just past the end. Objects that leave a list are deleted at once
// unless the collector owns lifetimes (g_GCActive), which then frees them.
#pragma once
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"

#include <cstdint>
#include <vector>

enum SequenceObjectKind : int32_t
{
    SEQK_BASE = 0,
    SEQK_SEQUENCE = 8,
    SEQK_INSTANCE = 9,
    SEQK_TRACK = 10,
    SEQK_CURVE = 11,
    SEQK_CHANNEL = 12,
    SEQK_POINT = 13,
    SEQK_KEYFRAME_STORE = 14,
    SEQK_KEYFRAME = 15,
    SEQK_KEYFRAME_DATA = 16,
    SEQK_EVAL_NODE = 18,
};

int32_t Sequence_GetVersion();
// The counter's value, then the counter moves on.
int32_t Sequence_NewVersion();

class SequenceObjectBase : public CScriptObject
{
  public:
    SequenceObjectBase();
    ~SequenceObjectBase() override;
    // A collected sequence object is destroyed at once.
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;
    // The three operations the model adds, in their slot order.
    virtual void Refresh() {}
    virtual bool ChangedSince(int32_t version);
    virtual void MarkChanged() { m_changeVersion = Sequence_NewVersion(); }

    // Whether the object's own children go with it: not when the collector owns
    // lifetimes, nor when the collector frees this object (it frees them too).
    bool OwnsChildren() const { return !g_GCActive && !m_freedByCollector; }

    int32_t m_changeVersion;
    int32_t m_refreshStamp;
    bool m_freedByCollector = false;
};

// ---- the property binding ----------------------------------------------------------------
enum class SequencePropertyKind : uint8_t
{
    Real,   // float field
    Int,    // int32 field
    Flag,   // byte field, read as 1 or 0
    Text,   // owned text field (MemMgr)
    List,   // a list of sequence objects
    Object, // a SequenceObjectBase* field, read as the struct or -1
    Custom, // the row's own read and write routines (shared by the rows that name them)
};

enum class SequenceClamp : uint8_t
{
    None,
    AtLeastZero, // below 0, or not a number, is stored as 0
};

struct SequenceProperty;
// A custom row's routines; index is ARRAY_INDEX_NONE for a whole read or write.
using SequencePropertyReader = void (*)(const SequenceProperty& row, SequenceObjectBase* self, RValue* result,
                                        int32_t index);
using SequencePropertyWriter = void (*)(const SequenceProperty& row, SequenceObjectBase* self,
                                        const RValue* value, int32_t index);

using SequenceObjectList = std::vector<SequenceObjectBase*>;

struct SequenceListSpec
{
    int32_t elementKind;
    const char* readIndexMessage;    // (index, count)
    const char* invalidArrayMessage; // an array with elements and no storage
    const char* entryMessage;        // (entry index)
    const char* parameterMessage;    // an element write of the wrong kind
    const char* indexMessage;        // (index)
};

struct SequenceProperty
{
    const char* name;
    SequencePropertyKind kind;
    int32_t ownerKind;
    // The field of a scalar row (float*, int32_t*, uint8_t* or char**), or the
    // SequenceObjectList* of a list row; null when the field's owner is missing.
    void* (*field)(SequenceObjectBase* self);
    // Run after every store (marking the object changed, dropping caches).
    void (*changed)(SequenceObjectBase* self) = nullptr;
    bool settable = true;
    // Int rows with an upper bound: the value, compared unsigned, above it is not
    // stored and rangeMessage (a %f of the written value) is printed instead.
    bool ranged = false;
    uint32_t highest = 0;
    const char* rangeMessage = nullptr;
    const SequenceListSpec* list = nullptr;
    SequenceClamp clamp = SequenceClamp::None;
    // Int rows read as an Int32 value instead of a Number.
    bool int32Result = false;
    // Custom rows: the routines and what they take from the row (a bit, an offset).
    SequencePropertyReader read = nullptr;
    SequencePropertyWriter write = nullptr;
    intptr_t param = 0;
};

// A list read as every list row does it: a new array, or one entry by index with
// the row's message; -1 for a missing list.
void SequenceProperty_ReadList(const SequenceProperty& row, const SequenceObjectList* list, RValue* result,
                               int32_t index);
// Presets a result to a Number.
void SequenceProperty_SetReal(RValue* result, double d);

void SequenceProperty_Read(const SequenceProperty& row, CScriptObject* self, RValue* result, int32_t argc,
                           RValue** args);
void SequenceProperty_Write(const SequenceProperty& row, CScriptObject* self, int32_t argc, RValue** args);

template <const SequenceProperty& Row>
void SequenceProperty_Get(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args)
{
    SequenceProperty_Read(Row, self, result, argc, args);
}
template <const SequenceProperty& Row>
void SequenceProperty_Set(CScriptObject* self, CScriptObject*, RValue*, int32_t argc, RValue** args)
{
    SequenceProperty_Write(Row, self, argc, args);
}
#define SEQUENCE_PROPERTY(row)                                                                               \
    NativePropertyEntry                                                                                      \
    {                                                                                                        \
        row.name, SequenceProperty_Get<row>, row.settable ? SequenceProperty_Set<row> : nullptr              \
    }

// A struct value for obj.
void SequenceValue_Set(RValue* r, CScriptObject* obj);
// The sequence object of kind inside a struct value, or null.
SequenceObjectBase* SequenceValue_Object(const RValue* v, int32_t kind);
// Deletes an object that left the engine's hands, unless the collector owns lifetimes.
void SequenceObject_Release(SequenceObjectBase* obj);
// The classes' shared prototypes died with the collector's teardown: the next
// object of each class makes its own again.
void Sequence_ResetPrototypes();
