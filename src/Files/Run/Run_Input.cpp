// The keyboard and mouse event passes (see the header).
#include "Files/Debug/DebugOverlay.h"
#include "Files/Run/Run_Input.h"

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Gesture.h"
#include "Files/IO/IO_Input.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"

namespace
{
// Mouse positions of device 0 for this frame's mouse pass: in the room through
// the views, and in the window.
int32_t s_roomX = 0, s_roomY = 0, s_windowX = 0, s_windowY = 0;

// Calls fn on every live instance, made before round, of the objects with event
// (type, number). Events may change the object list, so its length is read again
// after each object.
template <typename Fn> void ForEachWithEvent(int32_t type, int32_t number, int64_t round, Fn fn)
{
    int32_t count = 0;
    const int32_t* list = Object_EventList(type, number, &count);
    for (int32_t k = 0; k < count; ++k)
    {
        CObject* obj = Object_Get(list[k]);
        if (obj)
            for (ObjectInstanceList::Node* node = obj->m_instances.first; node;)
            {
                CInstance* inst = node->instance;
                // The counter check keeps out instances made by the events of this same walk, even
                // when they join the list being walked. The next link is read only after fn
                // returns, so the node has to outlive the call.
                if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && inst->m_createCounter <= round) fn(inst);
                node = node->next;
            }
        list = Object_EventList(type, number, &count);
    }
}

void DispatchToAll(int32_t type, int32_t number)
{
    // The round is taken once, before the walk starts, so one limit holds for all the listed
    // objects.
    ForEachWithEvent(type, number, Instance_TakeEventRound(),
                     [&](CInstance* inst) { Event_Dispatch(inst, inst, type, number); });
}

// The mouse position an instance is tested against, by its collision space.
void MousePositionFor(const CInstance* inst, float* x, float* y)
{
    switch (inst->CollisionSpace())
    {
    case 2: IO_RawToGui(x, y, (float)s_windowX, (float)s_windowY); return;
    case 1:
    {
        int32_t rx = 0, ry = 0;
        // This works from the cached positions, so Run_MouseEvents has to fill them before an
        // instance is tested.
        Mouse_ViewRelativePosition(&rx, &ry);
        *x = (float)rx;
        *y = (float)ry;
        return;
    }
    default: *x = (float)s_roomX; *y = (float)s_roomY;
    }
}

bool UnderMouse(CInstance* inst)
{
    float x = 0, y = 0;
    MousePositionFor(inst, &x, &y);
    return inst->CollisionPoint(true, x, y);
}

bool Held(int32_t button)
{
    // The press counts as well as the state, so a button pressed and let go within one frame still
    // gets its held events once.
    return IO_MouseButtonIsDown(button, 0) || IO_MouseButtonWasPressed(button, 0);
}
} // namespace

void Keyboard_DispatchHeld(int32_t key)
{
    DispatchToAll(5, key);
}

void Keyboard_DispatchPressed(int32_t key)
{
    DispatchToAll(9, key);
}

void Keyboard_DispatchReleased(int32_t key)
{
    DispatchToAll(10, key);
}

void Mouse_DispatchGlobal(int32_t number)
{
    DispatchToAll(6, number);
}

void Mouse_DispatchUnderMouse(int32_t number)
{
    ForEachWithEvent(6, number, Instance_TakeEventRound(),
                     [&](CInstance* inst)
                     {
                         if (UnderMouse(inst)) Event_Dispatch(inst, inst, 6, number);
                     });
}

void Mouse_ViewRelativePosition(int32_t* x, int32_t* y)
{
    if (g_CurrentRoom && g_CurrentRoom->viewsEnabled)
    {
        int32_t px = 0, py = 0;
        const RoomView* view = GR_View_FindRecordAtWindowPos(s_windowX, s_windowY, &px, &py, false);
        // Without a view under the mouse, or without a camera on it, control drops to the plain
        // window-to-room conversion below. Otherwise the camera position is cut to a whole number
        // first: room x 500 with the view at 120.7 gives 380.
        if (CCamera* camera = view ? g_CameraManager.GetCamera(view->cameraId) : nullptr)
        {
            *x = s_roomX - (int32_t)camera->GetViewX();
            *y = s_roomY - (int32_t)camera->GetViewY();
            return;
        }
    }
    GR_Window_ToRoom(s_windowX, s_windowY, x, y, false);
}

void Mouse_UpdateEnterLeave()
{
    // One hover test per instance, even when its object has both events: the
    // instance takes the round as its counter once tested. Instances made since the
    // last round wait for the next frame.
    const int64_t testRound = Instance_TakeEventRound();
    auto test = [&](CInstance* inst)
    {
        // The walk lets a counter equal to the round through, so the equal case is turned away
        // here; that is what stops a second test from the Mouse Leave list.
        if (inst->m_createCounter >= testRound) return;
        inst->m_createCounter = testRound;
        const int32_t old = inst->m_nMouseOver & 3;
        const int32_t now = UnderMouse(inst) ? 1 : 2;
        // Bits 0 and 1 hold the new state (1 over, 2 not over), bits 2 and 3 which of them
        // changed. Going from 2 to 1 stores 1 | (3 << 2) = 13, going from 1 to 2 stores 14, and an
        // unchanged state leaves the upper bits clear.
        inst->m_nMouseOver = (int16_t)(now | ((now ^ old) << 2));
    };
    // Both lists are tested before any event runs, so a handler that moves instances can't alter
    // this frame's hover results.
    ForEachWithEvent(6, 10, testRound, test);
    ForEachWithEvent(6, 11, testRound, test);

    ForEachWithEvent(6, 10, Instance_TakeEventRound(),
                     [](CInstance* inst)
                     {
                         // Mask 5 asks for "over" and "over changed": 13 passes, 14 gives 4 and
                         // does not.
                         if ((inst->m_nMouseOver & 5) == 5) Event_Dispatch(inst, inst, 6, 10);
                     });
    ForEachWithEvent(6, 11, Instance_TakeEventRound(),
                     [](CInstance* inst)
                     {
                         // Mask 10 is the same pair for "not over": 14 passes, 13 gives 8 and does
                         // not.
                         if ((inst->m_nMouseOver & 10) == 10) Event_Dispatch(inst, inst, 6, 11);
                     });
}

void Run_KeyboardEvents()
{
    if (DebugOverlay_WantsKeyboard()) return;
    const IOState& io = g_IO;
    // These flags double as event numbers at the end of the pass: 0 sends the no-key form, 1 the
    // any-key form.
    int32_t heldAny = io.noCodeDown ? 1 : io.noCodePressed;
    int32_t pressedAny = io.noCodePressed, releasedAny = io.noCodeReleased;
    for (int32_t key = 8; key < IO_KEYS; ++key)
    {
        // A key tapped within one frame gets held, pressed and released, in that order.
        if (IO_KeyIsDown(key) || IO_KeyWasPressed(key))
        {
            Keyboard_DispatchHeld(key);
            heldAny = 1;
            if (IO_KeyWasPressed(key))
            {
                Keyboard_DispatchPressed(key);
                pressedAny = 1;
            }
        }
        if (IO_KeyWasReleased(key))
        {
            Keyboard_DispatchReleased(key);
            releasedAny = 1;
        }
    }
    // Sent once a frame after the keys' own events, however many keys took part.
    Keyboard_DispatchHeld(heldAny);
    Keyboard_DispatchPressed(pressedAny);
    Keyboard_DispatchReleased(releasedAny);
}

void Run_MouseEvents()
{
    Gesture_Update();

    s_roomX = GR_Window_GetViewsMouseX(0);
    s_roomY = GR_Window_GetViewsMouseY(0);
    s_windowX = GR_Window_GetMouseX();
    s_windowY = GR_Window_GetMouseY();
    // The return comes after the gestures and the cached positions, so both stay current while the
    // overlay holds the mouse.
    if (DebugOverlay_WantsMouse()) return;

    for (int32_t b = 1; b <= 3; ++b)
        if (IO_MouseButtonWasPressed(b, 0))
        {
            // Buttons 1 to 3 give 4 to 6 under the mouse and 53 to 55 globally.
            Mouse_DispatchUnderMouse(3 + b);
            Mouse_DispatchGlobal(52 + b);
        }

    bool anyHeld = false;
    for (int32_t b = 1; b <= 2; ++b)
        if (Held(b))
        {
            Mouse_DispatchUnderMouse(b - 1);
            Mouse_DispatchGlobal(49 + b);
            anyHeld = true;
        }
    // Button 3 stands outside the loop so that its else can send number 3, the no-button event,
    // only when none of the three is held.
    if (Held(3))
    {
        Mouse_DispatchUnderMouse(2);
        Mouse_DispatchGlobal(52);
    }
    else if (!anyHeld)
        Mouse_DispatchUnderMouse(3);

    for (int32_t b = 1; b <= 3; ++b)
        if (IO_MouseButtonWasReleased(b, 0))
        {
            Mouse_DispatchUnderMouse(6 + b);
            Mouse_DispatchGlobal(55 + b);
        }

    // Hover is tested after the button events, so it sees instances where those handlers left
    // them, against the mouse position cached at the start.
    Mouse_UpdateEnterLeave();

    if (IO_MouseWheelUp(0)) Mouse_DispatchGlobal(60);
    if (IO_MouseWheelDown(0)) Mouse_DispatchGlobal(61);
}
