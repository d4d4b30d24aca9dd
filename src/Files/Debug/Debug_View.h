// Script-defined debug views: the records behind the dbg builtins. References
// (DbgRef) name a variable of an instance or struct, optionally through array
// elements, struct members or the value of another reference; they live in one
// table for the whole run and scripts hold them as "dbgref" handles (the slot).
// Views hold sections, sections hold controls; scripts hold those as pointer
// values, and every operation that takes one looks it up in the live lists first,
// so a deleted (stale) pointer is never followed.
//
// Views, sections and controls take ids from one counter. New sections go into the
// current view, new controls into its current section; either is made ("Default")
// when missing. The overlay's DebugView window draws them; the records, references and
// their reads and writes are complete here. Main thread only.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>
#include <string>
#include <vector>

class CScriptObject;
class CWeakRef;

inline constexpr int32_t DBGREF_NO_INDEX = (int32_t)0x80000000;
inline constexpr uint32_t DBGREF_TYPE = 0x4000002;

struct DbgRef
{
    DbgRef* parent = nullptr;   // the reference whose value this one refines
    DbgRef* indexRef = nullptr; // its value (as an int32) is the element index
    CWeakRef* object = nullptr; // the holder (references without a parent)
    int32_t variableId = -1;
    int32_t arrayIndex = DBGREF_NO_INDEX;
    std::string name;
};

// Each returns the new table slot, -1 when nothing was made (no object, or a
// slot outside the table).
int32_t DbgRef_Create(const char* name, CScriptObject* object, int32_t variableId, int32_t index);
int32_t DbgRef_CreateIndexedByRef(const char* name, CScriptObject* object, int32_t variableId, int32_t indexRef);
int32_t DbgRef_FromParent(int32_t parent, int32_t index);
int32_t DbgRef_FromParentMember(int32_t parent, int32_t variableId, int32_t index);
int32_t DbgRef_FromParentIndexedByRef(int32_t parent, int32_t indexRef);
// Another reference to what the slot names.
int32_t DbgRef_Copy(int32_t slot);
DbgRef* DbgRef_Get(int32_t slot);
int32_t DbgRef_Count();
int32_t DbgRef_Capacity();
// Evaluates the reference into out (a copy the caller frees); false when a step fails.
bool DbgRef_Read(const DbgRef* ref, RValue* out);
bool DbgRef_Write(const DbgRef* ref, const RValue* value);

enum class DbgControlKind
{
    Slider,
    SliderInt,
    DropDown,
    Watch,
    SameLine,
    Button,
    SpriteButton,
    TextInput,
    Checkbox,
    Colour,
    Text,
    TextSeparator,
    Sprite,
};

struct DbgSection;
struct DbgControl
{
    DbgControl *next = nullptr, *prev = nullptr;
    DbgSection* section = nullptr;
    DbgControlKind kind = DbgControlKind::Text;
    int32_t fullWidth = 0;
    int32_t id = 0;
    int32_t layout = 1;
    std::string label; // empty for DbgSameLine
    DbgRef* ref = nullptr;
    // The kinds' own fields.
    double minimum = 0, maximum = 0, step = -1;
    std::vector<std::string> itemNames;
    std::vector<int64_t> itemNumbers; // the drop-down's item-text form
    std::vector<RValue> itemValues;   // the drop-down's array form (owned copies)
    int32_t width = 0, height = 0;
    int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    uint32_t background = 0xFF000000, tint = 0xFFFFFFFF;
    DbgRef *spriteRef = nullptr, *frameRef = nullptr;
    int32_t inputKind = 1; // 1 string, 2 integer, 3 real
    float alignment = 0;
    // Where the overlay last drew the control's widget (GUI units, min then max;
    // all 0 until drawn), for tools that point at it.
    float drawnRect[4] = {0, 0, 0, 0};
    ~DbgControl();
};

struct DbgView;
struct DbgSection
{
    DbgSection *next = nullptr, *prev = nullptr;
    int32_t id = 0;
    int32_t layout = 1;
    std::string name;
    DbgControl *first = nullptr, *last = nullptr;
    DbgView* view = nullptr;
    bool openByDefault = true;
    // Where the overlay last drew the Copy and Paste buttons (as DbgControl's).
    float drawnCopy[4] = {0, 0, 0, 0}, drawnPaste[4] = {0, 0, 0, 0};
};

struct DbgView
{
    DbgView *next = nullptr, *prev = nullptr;
    int32_t id = 0;
    int32_t layout = 1;
    std::string name;
    bool visible = true, collapsed = false;
    int32_t x = -1, y = -1, width = 500, height = 400;
    DbgSection *first = nullptr, *last = nullptr, *current = nullptr;
};

struct DbgViewRoot
{
    DbgView *first = nullptr, *last = nullptr, *current = nullptr;
    int32_t nextId = 0;
};
extern DbgViewRoot g_DbgViews;

DbgView* DbgView_Create(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DbgSection* DbgSection_Create(const char* name, bool openByDefault);
// Appends a new control of the kind to the current view's current section.
DbgControl* DbgView_AddControl(DbgControlKind kind, const char* label, DbgRef* ref);
bool DbgView_Exists(const void* view);
bool DbgSection_Exists(const void* section);
bool DbgControl_Exists(const void* control);
bool DbgView_SetCurrent(void* view);
bool DbgSection_SetCurrent(void* section);
bool DbgView_Delete(void* view);
bool DbgSection_Delete(void* section);
bool DbgControl_Delete(void* control);
// The items of a drop-down's item text: "a,b:5,c" gives a 0, b 5, c 6.
void DbgDropDown_ParseItems(const char* text, std::vector<std::string>* names, std::vector<int64_t>* values);

// What the overlay's drawing of the views needs from the builtins' floor (filled
// in there before main): a button's call queued for the frame's async pass, and
// a section's values as JSON text and back.
struct DbgOverlayServices
{
    void (*queueCall)(const RValue* callable) = nullptr;
    std::string (*copyToJson)(DbgSection* section) = nullptr;
    void (*pasteFromJson)(DbgSection* section, const char* text) = nullptr;
    // A flex-panel description (JSON text) applied to a node; false with the
    // error text when it does not parse or load.
    bool (*loadFlexPanel)(void* node, const char* text, std::string* error) = nullptr;
};
extern DbgOverlayServices g_DbgOverlayServices;

// Every view, section and control freed, the references kept (a relaunch keeps
// none either: DbgRef_FreeAll).
void DbgView_FreeAll();
void DbgRef_FreeAll();
