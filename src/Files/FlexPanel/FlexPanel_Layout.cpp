// The measure callback: a leaf with a script measure function asks it for its size.
#include "Files/FlexPanel/FlexPanel_Node.h"

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"

#include <yoga/Yoga.h>

namespace
{
// A member of the result: a real as it is, anything else converted.
void ReadMember(CScriptObject* obj, int32_t slot, float* out)
{
    if (slot < 0) return;
    RValue* v = obj->FindMemberById(slot);
    if (!v || RValue_Kind(*v) == RVK_Unset) return;
    *out = (float)(RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v));
}
} // namespace

YGSize FlexPanel_MeasureCallback(YGNodeConstRef node, float width, YGMeasureMode wm, float height,
                                 YGMeasureMode hm)
{
    YGSize size{width, height};
    auto* record = (FlexPanelNodeRecord*)YGNodeGetContext(node);
    if (!record) return size;
    RValue* slot = FlexPanel_MeasureSlot(record->id);
    if (!slot || RValue_Kind(*slot) == RVK_Undefined) return size;
    // The function may replace its own slot while it runs: call a copy.
    RValue fn = RValue_Undefined();
    RValue_Copy(&fn, slot);
    RValue a[4] = {RValue_Real(width), RValue_Real((double)wm), RValue_Real(height), RValue_Real((double)hm)};
    RValue* argv[4] = {&a[0], &a[1], &a[2], &a[3]};
    RValue out = RValue_Undefined();
    struct Release
    {
        RValue* a;
        RValue* b;
        ~Release()
        {
            RValue_Free(a);
            RValue_Free(b);
        }
    } release{&fn, &out};
    VM_CallCallable(g_pGlobal, g_pGlobal, &out, 4, &fn, argv);
    if (RValue_Kind(out) == RVK_Struct && out.pObj)
    {
        ReadMember(out.pObj, g_FlexKeySlot[FK_width], &size.width);
        ReadMember(out.pObj, g_FlexKeySlot[FK_height], &size.height);
    }
    return size;
}
