// The global built-in variables after the argument family: constants, the room and
// its views, score, lives and health with their events, input state, time and
// date, the current event, error state and a few handles, registered in table order.
//
// Rows that read the current room give -1 (view_camera 0, view_surface_id a
// surface handle -1) without one, and their assignments do nothing.
//
// Dates follow the zone the date builtins chose; input devices and the on-screen
// keyboard go through the service values.
//
// These rows read the room, its views, the camera and the frame, so they stand with
// the frame rather than with the table below it, which calls them through its
// slot; for the same reason the world's entries the instance rows read are
// filled in here.
#include "Files/Run/Run_Variables.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/IO/LoadSave.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Date.h"
#include "Files/IO/Support_Directory.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Platform/Words.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

using namespace variable_detail;

namespace
{
// ---- constants ----------------------------------------------------------------------------
bool G_debug_mode(CScriptObject*, int32_t, RValue* out)
{
    // A header that is absent or shorter than four bytes is never read; the word is then 0, which
    // the next step turns into debug_mode 1.
    const uint32_t word =
        g_WadHeader.header && g_WadHeader.headerSize >= 4 ? Words_ReadU32(g_WadHeader.header) : 0;
    // The bit is inverted: a word of 5 has bit 0 set and gives 0, a word of 4 has it clear and
    // gives 1.
    return PutReal(out, (word & 1) ? 0 : 1);
}
// Shared by the two pointer constants, which pass -1 and 0. The number is only carried as an
// address and is not dereferenced here.
bool PutPointer(RValue* out, intptr_t p)
{
    RValue v;
    v.v64 = 0;
    v.ptr = (void*)p;
    v.flags = 0;
    v.kind = RVK_Ptr;
    return PutValue(out, v);
}
bool G_pointer_invalid(CScriptObject*, int32_t, RValue* out)
{
    return PutPointer(out, -1);
}
bool G_pointer_null(CScriptObject*, int32_t, RValue* out)
{
    return PutPointer(out, 0);
}
bool G_undefined(CScriptObject*, int32_t, RValue* out)
{
    return PutUndefined(out);
}
bool G_NaN(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, std::numeric_limits<double>::quiet_NaN());
}
bool G_infinity(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, std::numeric_limits<double>::infinity());
}

// ---- rooms --------------------------------------------------------------------------------
bool G_room(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_ROOM, Room_GetCurrentIndex());
}
// Assignment stores no index itself: it hands the number to Room_Goto without a range check here.
// The getter asks Room_GetCurrentIndex, so what a script reads back follows the current room and
// not the number it last assigned.
bool S_room(CScriptObject*, int32_t, RValue* v)
{
    const int32_t index = VXGI32(v, 0);
    Room_Goto(index);
    return true;
}
bool G_room_first(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_ROOM, Room_GetFirst());
}
bool G_room_last(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_ROOM, Room_GetLast());
}
bool G_transition_kind(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.transitionKind);
}
// The assigned value is ignored, which is why the parameter has no name. Whatever a script writes,
// the kind becomes 0 and a line goes to the console; the assignment still counts as done.
bool S_transition_kind(CScriptObject*, int32_t, RValue*)
{
    g_ConsoleOutput.Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
        "SV_TransitionKind() .\n");
    g_RunState.transitionKind = 0;
    return true;
}
bool G_transition_steps(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, 0);
}
// Accepts and drops the value, so a script that assigns transition_steps carries on and still
// reads 0 afterwards.
bool S_transition_steps(CScriptObject*, int32_t, RValue*)
{
    return true;
}

// ---- the game model -------------------------------------------------------------------------
bool G_score(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.score);
}
bool S_score(CScriptObject*, int32_t, RValue* v)
{
    g_RunState.score = RoundedI32(v);
    return true;
}
// The events see the new value: it is stored before they run. A pending room
// change stops them (the dispatcher's own transition rule).
bool G_lives(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.lives);
}
bool S_lives(CScriptObject*, int32_t, RValue* v)
{
    const int32_t old = g_RunState.lives;
    g_RunState.lives = RoundedI32(v);
    // Only the crossing from positive to below 1 fires event (7, 6): 1 to 0 does, 0 to -1 and 3 to
    // 5 do not. Nothing is stored after the dispatch, so a value that an event gives to lives
    // stands.
    if (old > 0 && g_RunState.lives < 1) Event_DispatchAll(7, 6);
    return true;
}
bool G_health(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.health);
}
// Health is kept as a real and not rounded, unlike lives. Going from 10 to 0.4 therefore fires
// nothing, as 0.4 is still above 0, while 0.4 assigned to lives rounds to 0 and counts as none
// left.
bool S_health(CScriptObject*, int32_t, RValue* v)
{
    const double old = g_RunState.health;
    g_RunState.health = AsReal(v);
    // The same crossing rule as for lives, with 0 itself as the limit: 5 to 0 fires event (7, 9),
    // 0 to -5 does not. A NaN fires nothing, since both comparisons are false for it.
    if (old > 0 && g_RunState.health <= 0) Event_DispatchAll(7, 9);
    return true;
}
bool G_game_id(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_WadHeader.gameId);
}
bool G_game_display_name(CScriptObject*, int32_t, RValue* out)
{
    return PutText(out, g_WadHeader.displayName);
}
bool G_game_project_name(CScriptObject*, int32_t, RValue* out)
{
    return PutText(out, g_WadHeader.projectName);
}

// A directory text ending in a slash; the empty text becomes "/".
bool PutDirectory(RValue* out, const char* dir)
{
    // A null directory is treated as the empty text, because a std::string must not be built from
    // a null pointer.
    std::string s = dir ? dir : "";
    // The empty test has to come first, since back() is not defined on an empty string. Either
    // kind of slash counts as an ending: "save" becomes "save/", while a text ending in a
    // backslash is left alone.
    if (s.empty() || (s.back() != '/' && s.back() != '\\')) s += '/';
    return PutText(out, s.c_str());
}
bool G_game_save_id(CScriptObject*, int32_t, RValue* out)
{
    return PutDirectory(out, iOS_GetSavePath());
}
bool G_working_directory(CScriptObject*, int32_t, RValue* out)
{
    return PutDirectory(out, LoadSave_GetWorkingDirectory());
}
bool G_temp_directory(CScriptObject*, int32_t, RValue* out)
{
    // Unlike the save and working directories, this text is passed on as it comes, with no slash
    // added; a missing directory reads as undefined and not as "/". The cache directory follows
    // the same rule.
    const char* d = Support_GetTempDirectory();
    return d ? PutText(out, d) : PutUndefined(out);
}
bool G_cache_directory(CScriptObject*, int32_t, RValue* out)
{
    const char* d = Support_GetCacheDirectory();
    return d ? PutText(out, d) : PutUndefined(out);
}
bool G_program_directory(CScriptObject*, int32_t, RValue* out)
{
    // The path text belongs to this function, which must free it. PutDirectory works on its own
    // std::string copy, so the buffer can go as soon as that call returns, but not earlier.
    char* dir = Support_GetFilePath(g_pVariableProgramPath ? g_pVariableProgramPath : "", 1);
    PutDirectory(out, dir);
    MemMgr_Free(dir);
    return true;
}

// ---- instances of the room ------------------------------------------------------------------
bool G_instance_count(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, HasRoom() ? Instance_RoomCount() : -1);
}
bool G_instance_id(CScriptObject*, int32_t index, RValue* out)
{
    if (HasRoom() && index >= 0)
    {
        // The list has no random access, so index n costs n + 1 visits. A script that reads
        // instance_id for each of 200 instances in turn makes 1 + 2 + ... + 200 = 20100 visits. An
        // index past the end leaves the loop and gets the reference -4, as a negative one does.
        int32_t i = 0;
        for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext, ++i)
            if (i == index) return PutRef(out, REF_INSTANCE, inst->i_id);
    }
    return PutRef(out, REF_INSTANCE, -4);
}

// ---- the current room's fields ------------------------------------------------------------
CRoom* Room()
{
    return g_CurrentRoom;
}
bool G_room_width(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, Room() ? Room()->width : -1);
}
bool S_room_width(CScriptObject*, int32_t, RValue* v)
{
    // The rounded number goes straight into the room record, with no lower or upper limit applied
    // here. The height works the same way.
    if (CRoom* r = Room()) r->width = RoundedI32(v);
    return true;
}
bool G_room_height(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, Room() ? Room()->height : -1);
}
bool S_room_height(CScriptObject*, int32_t, RValue* v)
{
    if (CRoom* r = Room()) r->height = RoundedI32(v);
    return true;
}
bool G_room_caption(CScriptObject*, int32_t, RValue* out)
{
    // Being a text, the caption reads as "" and not -1 when there is no room, and also when the
    // room has no caption.
    return PutText(out, Room() && Room()->caption ? Room()->caption : "");
}
bool S_room_caption(CScriptObject*, int32_t, RValue* v)
{
    CRoom* r = Room();
    if (!r) return true;
    // A caption read from the archive stays there; only our own copies are freed.
    if (r->caption && !Wad_Contains(r->caption)) MemMgr_Free(r->caption);
    // Cleared before anything new is made, so a value that is not a string, or a failed
    // allocation, leaves a null caption that reads as "" and no pointer to freed memory.
    r->caption = nullptr;
    if (RValue_Kind(*v) == RVK_String)
    {
        const char* t = RValue_StringText(*v);
        const size_t n = strlen(t);
        // One byte more than the length, for the terminator that the copy below takes along:
        // "Hall" has length 4 and needs 5 bytes.
        if (char* c = (char*)MemMgr_Alloc(n + 1))
        {
            memcpy(c, t, n + 1);
            r->caption = c;
        }
    }
    return true;
}
bool G_room_speed(CScriptObject*, int32_t, RValue* out)
{
    // The speed lives in the game timer and not in the room record, so this row and its assignment
    // work without a current room.
    return PutReal(out, g_GameTimer.GetFPS());
}
bool S_room_speed(CScriptObject*, int32_t, RValue* v)
{
    const double d = AsReal(v);
    // The rounded value is used for the test only, and the timer gets the unrounded one. 0.5
    // rounds to the even 0 and is refused; 0.6 rounds to 1, passes and is set as 0.6. A refused
    // value leaves the timer as it was.
    if (RoundHalfEven(d) < 1)
    {
        VM_Error("Trying to set the room speed to a value <= 0.");
        return false;
    }
    g_GameTimer.SetTargetFPS(d);
    return true;
}
bool G_room_persistent(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, Room() ? (Room()->persistent ? 1 : 0) : -1);
}
bool S_room_persistent(CScriptObject*, int32_t, RValue* v)
{
    if (CRoom* r = Room()) r->persistent = RoundedFlag(v);
    return true;
}
bool G_view_enabled(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, Room() ? (Room()->viewsEnabled ? 1 : 0) : -1);
}
bool S_view_enabled(CScriptObject*, int32_t, RValue* v)
{
    if (CRoom* r = Room()) r->viewsEnabled = RoundedFlag(v);
    return true;
}
bool G_view_current(CScriptObject*, int32_t, RValue* out)
{
    // The number comes from the draw state and not from the room; the room only decides whether it
    // is shown or -1 is given.
    return PutReal(out, Room() ? g_DrawTargets.viewCurrent : -1);
}

// ---- views: index 0 .. 7, anything else (no index included) is view 0 -----------------------
// A view record that could not be made reads like no room.
RoomView* View(int32_t index)
{
    CRoom* r = Room();
    // The fallback holds for writes as well as reads: assigning to index 9 or -3 changes view 0.
    // The result can be null for two reasons, no room or no record, so each caller tests it before
    // use.
    return r ? r->views[(index >= 0 && index < ROOM_VIEW_COUNT) ? index : 0] : nullptr;
}
bool G_view_visible(CScriptObject*, int32_t i, RValue* out)
{
    RoomView* w = View(i);
    return PutReal(out, w ? (w->visible ? 1 : 0) : -1);
}
bool S_view_visible(CScriptObject*, int32_t i, RValue* v)
{
    if (RoomView* w = View(i)) w->visible = RoundedFlag(v);
    return true;
}
// Makes the getter and setter pair of one float field. The field holds less precision than a
// script's real, so 0.1 written to view_xview reads back as about 0.1000000015; scripts should not
// expect an exact match.
#define VIEW_FLOAT(NAME, FIELD)                                                                              \
    bool G_##NAME(CScriptObject*, int32_t i, RValue* out)                                                    \
    {                                                                                                        \
        RoomView* w = View(i);                                                                               \
        return PutReal(out, w ? (double)w->FIELD : -1.0);                                                    \
    }                                                                                                        \
    bool S_##NAME(CScriptObject*, int32_t i, RValue* v)                                                      \
    {                                                                                                        \
        if (RoomView* w = View(i)) w->FIELD = AsFloat(v);                                                    \
        return true;                                                                                         \
    }
// The same pair for whole-number fields: the setter rounds, so 2.7 is stored and read back as 3.
// The getter's cast to double gives both arms of the choice one type.
#define VIEW_INT(NAME, FIELD)                                                                                \
    bool G_##NAME(CScriptObject*, int32_t i, RValue* out)                                                    \
    {                                                                                                        \
        RoomView* w = View(i);                                                                               \
        return PutReal(out, w ? (double)w->FIELD : -1.0);                                                    \
    }                                                                                                        \
    bool S_##NAME(CScriptObject*, int32_t i, RValue* v)                                                      \
    {                                                                                                        \
        if (RoomView* w = View(i)) w->FIELD = RoundedI32(v);                                                 \
        return true;                                                                                         \
    }
// NAME must match the row's name in RegisterGlobalRows, which pastes it into the accessor names.
// The letter h changes meaning along the list: in view_hview and view_hport it is the height, in
// view_hborder and view_hspeed the horizontal direction.
VIEW_FLOAT(view_xview, viewX)
VIEW_FLOAT(view_yview, viewY)
VIEW_FLOAT(view_wview, viewWidth)
VIEW_FLOAT(view_hview, viewHeight)
VIEW_INT(view_xport, portX)
VIEW_INT(view_yport, portY)
VIEW_INT(view_wport, portWidth)
VIEW_INT(view_hport, portHeight)
VIEW_FLOAT(view_angle, angle)
VIEW_INT(view_hborder, borderX)
VIEW_INT(view_vborder, borderY)
VIEW_INT(view_hspeed, speedX)
VIEW_INT(view_vspeed, speedY)
VIEW_INT(view_object, followObject)

bool G_view_surface_id(CScriptObject*, int32_t i, RValue* out)
{
    RoomView* w = View(i);
    return PutRef(out, REF_SURFACE, w ? w->surfaceId : -1);
}
bool S_view_surface_id(CScriptObject*, int32_t i, RValue* v)
{
    // The reference is converted before the view is looked up, so the conversion takes place with
    // or without a room.
    const int32_t id = Arg_GetRefValidated(v, 0, REF_SURFACE, nullptr, true, false);
    if (RoomView* w = View(i)) w->surfaceId = id;
    return true;
}
bool G_view_camera(CScriptObject*, int32_t i, RValue* out)
{
    RoomView* w = View(i);
    return PutReal(out, w ? w->cameraId : 0);
}
bool S_view_camera(CScriptObject*, int32_t i, RValue* v)
{
    RoomView* w = View(i);
    // Leaves before the rebuild too: with no view to change, the cache has nothing new to take in.
    if (!w) return true;
    w->cameraId = RoundedI32(v);
    // Has to follow the store, as a cache rebuilt before it would still be made from the former
    // camera id. Code that writes cameraId by another way needs the same call.
    g_CameraManager.RebuildViewCache();
    return true;
}

// ---- input ----------------------------------------------------------------------------------
bool InGuiSpace(CScriptObject* self)
{
    return self && self->m_objectKind == OBJK_Instance &&
           (static_cast<CInstance*>(self)->m_Instflags & INSTANCE_GUI_SPACE);
}
// The value depends on who asks: an instance flagged for GUI space gets the raw pointer position
// converted to GUI coordinates, anyone else the position in the views. Two instances can thus read
// different numbers in the same frame. The conversion takes both raw coordinates even though one
// is wanted.
bool G_mouse_x(CScriptObject* self, int32_t, RValue* out)
{
    if (InGuiSpace(self)) return PutReal(out, IO_RawToGuiX((float)IO_GetRawMouseX(0), (float)IO_GetRawMouseY(0)));
    return PutReal(out, GR_Window_GetViewsMouseX(0));
}
bool G_mouse_y(CScriptObject* self, int32_t, RValue* out)
{
    if (InGuiSpace(self)) return PutReal(out, IO_RawToGuiY((float)IO_GetRawMouseX(0), (float)IO_GetRawMouseY(0)));
    return PutReal(out, GR_Window_GetViewsMouseY(0));
}
bool G_mouse_button(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, IO_GetMouseButton(0));
}
bool S_mouse_button(CScriptObject*, int32_t, RValue* v)
{
    IO_SetMouseButton(0, RoundedI32(v));
    return true;
}
bool G_mouse_lastbutton(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, IO_GetMouseLastButton(0));
}
bool S_mouse_lastbutton(CScriptObject*, int32_t, RValue* v)
{
    IO_SetMouseLastButton(0, RoundedI32(v));
    return true;
}
bool G_keyboard_key(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, IO_GetCurrentKey());
}
bool S_keyboard_key(CScriptObject*, int32_t, RValue* v)
{
    IO_SetCurrentKey(RoundedI32(v));
    return true;
}
bool G_keyboard_lastkey(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, IO_GetLastKey());
}
bool S_keyboard_lastkey(CScriptObject*, int32_t, RValue* v)
{
    IO_SetLastKey(RoundedI32(v));
    return true;
}
bool G_keyboard_lastchar(CScriptObject*, int32_t, RValue* out)
{
    return PutText(out, IO_GetLastCharText());
}
bool S_keyboard_lastchar(CScriptObject*, int32_t, RValue* v)
{
    // Only the first byte of the text is used, and an empty text or another kind of value changes
    // nothing and raises no error. The byte is sign-extended: "A" gives 65, a first byte of 0xC3
    // gives 0xFFFFFFC3.
    if (RValue_Kind(*v) == RVK_String && RValue_StringText(*v)[0])
        IO_SetLastChar((uint32_t)(int32_t)(int8_t)RValue_StringText(*v)[0]);
    return true;
}
bool G_keyboard_string(CScriptObject*, int32_t, RValue* out)
{
    return PutText(out, IO_GetKeyboardString());
}
bool S_keyboard_string(CScriptObject*, int32_t, RValue* v)
{
    // A value that is not a string arrives here as null.
    IO_SetKeyboardString(RValue_Kind(*v) == RVK_String ? RValue_StringText(*v) : nullptr);
    // The on-screen keyboard holds its own text, so it is given the new one as well; otherwise the
    // two would differ after an assignment.
    Keyboard_SetVirtualText(VXGS(v, 0));
    return true;
}
bool G_cursor_sprite(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.cursorSprite);
}
bool S_cursor_sprite(CScriptObject*, int32_t, RValue* v)
{
    g_RunState.cursorSprite = RoundedI32(v);
    return true;
}
bool G_show_score(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.showScore ? 1 : 0);
}
bool S_show_score(CScriptObject*, int32_t, RValue* v)
{
    g_RunState.showScore = RoundedFlag(v);
    g_RunState.showScoreSet = true; // saved with the game: the game chose
    return true;
}
bool G_show_lives(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.showLives ? 1 : 0);
}
bool S_show_lives(CScriptObject*, int32_t, RValue* v)
{
    g_RunState.showLives = RoundedFlag(v);
    return true;
}
bool G_show_health(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_RunState.showHealth ? 1 : 0);
}
bool S_show_health(CScriptObject*, int32_t, RValue* v)
{
    g_RunState.showHealth = RoundedFlag(v);
    return true;
}

// Shared captions: a string value's record becomes the caption (a reference taken,
// the old one released); any other value is refused and leaves the caption.
bool SetShared(RefString** slot, RValue* v, const char* name)
{
    // The test comes before any reference is touched, so a refused value changes no count. The
    // name serves the error text only.
    if (RValue_Kind(*v) != RVK_String)
    {
        VM_Error("%s must be set to a string", name);
        return false;
    }
    RefString* s = v->pStr;
    // A string value may carry no record. It then gets a new empty one, whose first reference
    // belongs to the slot, so no further one is added on that path.
    if (!s)
        s = RefString_Create("");
    else
        RefString_AddRef(s);
    // The old record is released only after the new one is held. When a caption is assigned to
    // itself both are the same record: with one reference it goes 1, 2, 1, whereas releasing first
    // would destroy it before it was stored again.
    if (*slot) RefString_Release(*slot);
    *slot = s;
    return true;
}
bool G_caption_score(CScriptObject*, int32_t, RValue* out)
{
    return PutShared(out, g_RunState.captionScore);
}
bool S_caption_score(CScriptObject*, int32_t, RValue* v)
{
    return SetShared(&g_RunState.captionScore, v, "caption_score");
}
bool G_caption_lives(CScriptObject*, int32_t, RValue* out)
{
    return PutShared(out, g_RunState.captionLives);
}
bool S_caption_lives(CScriptObject*, int32_t, RValue* v)
{
    return SetShared(&g_RunState.captionLives, v, "caption_lives");
}
bool G_caption_health(CScriptObject*, int32_t, RValue* out)
{
    return PutShared(out, g_RunState.captionHealth);
}
bool S_caption_health(CScriptObject*, int32_t, RValue* v)
{
    return SetShared(&g_RunState.captionHealth, v, "caption_health");
}

bool G_fps(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_FrameState.fps);
}
bool G_fps_real(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_FrameState.fpsReal);
}
bool G_current_time(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, (double)(Timing_Time() / 1000));
}

// Field picks an entry of the values table below. Each read asks for the time again, so a script
// reading current_minute and then current_second may cross a minute: 59 seconds become 0 while it
// still holds the old minute.
template <int Field> bool G_date(CScriptObject*, int32_t, RValue* out)
{
    struct tm t = {};
    Date_BreakDown((int64_t)time(nullptr), &t);
    // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The
    // weekday keeps that library's numbering, with Sunday as 0. The order here is tied to the
    // numbers in the G_date rows of RegisterGlobalRows, and both must change together.
    const int values[] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday,
                          t.tm_hour,        t.tm_min,     t.tm_sec};
    return PutReal(out, values[Field]);
}

bool G_event_type(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_CurrentEventType);
}
bool G_event_number(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_CurrentEventNumber);
}
bool G_event_object(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_OBJECT, g_CurrentEventObject);
}
bool G_event_action(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_VariableEventAction);
}

bool G_error_occurred(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_ErrorOccurred ? 1 : 0);
}
// A value that is not a number is read by the value-to-real conversion like any other.
bool S_error_occurred(CScriptObject*, int32_t, RValue* v)
{
    if (AsReal(v) >= 0.5) g_ErrorOccurred = true;
    return true;
}
bool G_error_last(CScriptObject*, int32_t, RValue* out)
{
    return PutShared(out, g_pLastErrorText);
}
// Shares the captions' rule: the text is held by reference, and anything but a string is refused
// with the former text kept.
bool S_error_last(CScriptObject*, int32_t, RValue* v)
{
    return SetShared(&g_pLastErrorText, v, "error_last");
}

bool G_application_surface(CScriptObject*, int32_t, RValue* out)
{
    return PutRef(out, REF_SURFACE, g_DrawTargets.applicationSurface);
}
bool G_font_texture_page_size(CScriptObject*, int32_t, RValue* out)
{
    return PutInt64(out, g_VariableFontTexturePageSize);
}
bool S_font_texture_page_size(CScriptObject*, int32_t, RValue* v)
{
    // Taken as a 32-bit integer, while the getter gives it back as a 64-bit integer value and not
    // as a real like most rows here.
    g_VariableFontTexturePageSize = VXGI32(v, 0);
    return true;
}
bool G_audio_bus_main(CScriptObject*, int32_t, RValue* out)
{
    // The bus comes through a function slot that may be empty. An empty slot and a null result
    // both read as undefined.
    CScriptObject* bus = g_pfnVariableAudioBusMain ? g_pfnVariableAudioBusMain() : nullptr;
    return bus ? PutStruct(out, bus) : PutUndefined(out);
}
} // namespace

// The view accessors the view builtins share with the variables.
#define VIEW_ACCESSORS(NAME, ROW)                                                                            \
    bool GV_View##NAME(CScriptObject* self, int32_t i, RValue* out) { return G_##ROW(self, i, out); }        \
    bool SV_View##NAME(CScriptObject* self, int32_t i, RValue* v) { return S_##ROW(self, i, v); }
// Each pair forwards to the variable's own accessors, so the builtins share the index fallback,
// the rounding and the behaviour without a room. They stand outside the unnamed namespace because
// other files call them, and below it because they need its functions.
VIEW_ACCESSORS(Camera, view_camera)
VIEW_ACCESSORS(Visible, view_visible)
VIEW_ACCESSORS(XPort, view_xport)
VIEW_ACCESSORS(YPort, view_yport)
VIEW_ACCESSORS(WPort, view_wport)
VIEW_ACCESSORS(HPort, view_hport)
VIEW_ACCESSORS(SurfaceId, view_surface_id)
#undef VIEW_ACCESSORS

namespace
{
void RegisterGlobalRows()
{
// ROW(score) becomes Variable_BuiltIn_Add("score", G_score, S_score). The name is both the text
// scripts use and part of two function names, so a new row needs accessors spelled exactly alike
// or it will not compile.
#define ROW(NAME) Variable_BuiltIn_Add(#NAME, G_##NAME, S_##NAME)
// For a variable with no assignment function: the setter slot is null, and no S_ function needs to
// exist.
#define RO(NAME) Variable_BuiltIn_Add(#NAME, G_##NAME, nullptr)
    RO(debug_mode);
    RO(pointer_invalid);
    RO(pointer_null);
    RO(undefined);
    RO(NaN);
    RO(infinity);
    ROW(room);
    RO(room_first);
    RO(room_last);
    ROW(transition_kind);
    ROW(transition_steps);
    ROW(score);
    ROW(lives);
    ROW(health);
    RO(game_id);
    RO(game_display_name);
    RO(game_project_name);
    RO(game_save_id);
    RO(working_directory);
    RO(temp_directory);
    RO(cache_directory);
    RO(program_directory);
    RO(instance_count);
    RO(instance_id);
    ROW(room_width);
    ROW(room_height);
    ROW(room_caption);
    ROW(room_speed);
    ROW(room_persistent);
    ROW(view_enabled);
    RO(view_current);
    ROW(view_visible);
    ROW(view_xview);
    ROW(view_yview);
    ROW(view_wview);
    ROW(view_hview);
    ROW(view_xport);
    ROW(view_yport);
    ROW(view_wport);
    ROW(view_hport);
    ROW(view_angle);
    ROW(view_hborder);
    ROW(view_vborder);
    ROW(view_hspeed);
    ROW(view_vspeed);
    ROW(view_object);
    ROW(view_surface_id);
    ROW(view_camera);
    RO(mouse_x);
    RO(mouse_y);
    ROW(mouse_button);
    ROW(mouse_lastbutton);
    ROW(keyboard_key);
    ROW(keyboard_lastkey);
    ROW(keyboard_lastchar);
    ROW(keyboard_string);
    ROW(cursor_sprite);
    ROW(show_score);
    ROW(show_lives);
    ROW(show_health);
    ROW(caption_score);
    ROW(caption_lives);
    ROW(caption_health);
    RO(fps);
    RO(fps_real);
    RO(current_time);
    // Written out because one template serves all seven: there is no G_current_year for the macro
    // to find. The template number must be the field's place in the values table, so
    // current_weekday takes 3.
    Variable_BuiltIn_Add("current_year", G_date<0>, nullptr);
    Variable_BuiltIn_Add("current_month", G_date<1>, nullptr);
    Variable_BuiltIn_Add("current_day", G_date<2>, nullptr);
    Variable_BuiltIn_Add("current_weekday", G_date<3>, nullptr);
    Variable_BuiltIn_Add("current_hour", G_date<4>, nullptr);
    Variable_BuiltIn_Add("current_minute", G_date<5>, nullptr);
    Variable_BuiltIn_Add("current_second", G_date<6>, nullptr);
    RO(event_type);
    RO(event_number);
    RO(event_object);
    RO(event_action);
    ROW(error_occurred);
    ROW(error_last);
    RO(application_surface);
    ROW(font_texture_page_size);
    RO(audio_bus_main);
#undef ROW
#undef RO
}
} // namespace

// Runs during static initialisation and only stores the function's address; the comma expression
// yields true merely to give the constant a value. No row is added until the table calls the slot.
// Initialisers in other files cannot count on it being filled, as the order between files is not
// fixed.
static const bool s_globalRowsFilled = (g_BuiltinVariableRows.global = RegisterGlobalRows, true);

// ---- the world's entries for the instance rows ------------------------------------------------
namespace
{
// The four outputs are written only when the sprite exists. On false they keep what they held, so
// a caller must look at the result first.
bool SpriteInfo(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    *width = (float)s->m_width;
    *height = (float)s->m_height;
    *xorigin = (float)s->m_xOrigin;
    *yorigin = (float)s->m_yOrigin;
    return true;
}
bool CurrentRoomExists()
{
    return g_CurrentRoom != nullptr;
}
void LeaveCollisionTree(CInstance* inst)
{
    // The instance is taken out only while not all objects are indexed; with the flag set, this
    // call leaves the tree as it is.
    if (!g_CollisionAllObjectsIndexed) CollisionTree_RemoveInstance(inst);
}
bool LayerOf(CInstance* inst, bool* dynamic, bool* uiSpace)
{
    // The layer id is looked up only for an instance flagged as on a layer. Without the flag, or
    // with an id that finds no layer, the function returns false and leaves both outputs
    // unwritten.
    const CLayer* layer =
        (inst->m_Instflags & INSTANCE_ON_LAYER) ? Layer_FindById(g_CurrentRoom, inst->i_layer) : nullptr;
    if (!layer) return false;
    *dynamic = layer->dynamic;
    *uiSpace = layer->drawSpace == LAYER_DRAWSPACE_VIEW || layer->drawSpace == LAYER_DRAWSPACE_GUI;
    return true;
}
void MoveToLayer(CInstance* inst, int32_t id)
{
    // The removal runs while i_layer still holds the old id, and only then is the new one stored.
    // If no layer has the new id, the instance keeps that id but is added to no layer here.
    Layer_RemoveInstance(g_CurrentRoom, inst);
    inst->i_layer = id;
    if (CLayer* layer = Layer_FindById(g_CurrentRoom, id)) Layer_AddInstance(g_CurrentRoom, layer, inst, 0);
}
int64_t DeltaTime()
{
    return g_FrameState.deltaTime;
}
} // namespace

// Filled by position, so the order must follow the fields of g_VariableWorld. The whole table is
// assigned at once, which replaces entries set earlier. Like the row slot above, it is ready only
// once this file's static initialisation has run.
static const bool s_variableWorldFilled =
    (g_VariableWorld = {SpriteInfo, CurrentRoomExists, LeaveCollisionTree, LayerOf, MoveToLayer, DeltaTime}, true);
