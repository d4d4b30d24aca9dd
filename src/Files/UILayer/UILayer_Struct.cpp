// The struct form of UI elements (a node's "layerElements" in flex panel data):
// building a holder's elements from an array of structs and writing them back.
// Errors are runtime errors, which unwind: an element being read is owned until
// it joins its holder, and what was built before the error stays.
#include "Files/UILayer/UILayer.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Font/Font_Main.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Main.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Reference type codes, one per asset table, used in both directions: the readers check an
// incoming handle against its code and Writer::Ref stamps the same code on export, so an exported
// asset reference is of the type the reader asks for. kInstanceRef is only written, because the
// reader ignores "instanceId".
constexpr uint32_t kObjectRef = 0x1000000, kSpriteRef = 0x1000001, kFontRef = 0x1000006,
                   kSequenceRef = 0x1000009, kInstanceRef = 0x4000001;

// The position in this table is the anchor value itself, so "TopRight" reads as 2 and 2 is written
// back as "TopRight". Reordering the names would change the meaning of stored anchors, and adding
// one means also changing the limits spelled out in ReadFlex (10) and WriteFlex (9).
const char* const kAnchorNames[10] = {"TopLeft",      "TopCentre",   "TopRight",   "MiddleLeft",
                                      "MiddleCentre", "MiddleRight", "BottomLeft", "BottomCentre",
                                      "BottomRight",  "Custom"};

// One item's members as they are read: each key found is marked used, and the
// first failure stops the reading of the item.
struct Reader
{
    // Borrowed, not rooted here: the loader holds a temporary root on the struct for as long as
    // the reader is in use.
    CScriptObject* obj;
    // Slot ids of the keys that were asked for and present. After a successful read, the loader
    // reports every set member whose id is not in this list.
    std::vector<int32_t> used;
    // Once set, Find answers null for every key, so the remaining reads of the item fall through
    // to their defaults and Required raises no second error.
    bool failed = false;

    // Looks the name up without adding it, so reading an absent key creates no slot. A name with
    // no slot, a missing member and a member holding the unset kind all count as absent, and none
    // of them is recorded as used.
    RValue* Find(const char* key)
    {
        if (failed) return nullptr;
        const int32_t id = Variable_FindSlot(key);
        if (id < 0) return nullptr;
        RValue* v = obj->FindMemberById(id);
        if (!v || RValue_Kind(*v) == RVK_Unset) return nullptr;
        used.push_back(id);
        return v;
    }
    // For keys that are accepted but whose value is ignored: without the mark the loader would
    // report them as unknown properties.
    void Mark(const char* key) { (void)Find(key); }
    // The early test keeps an earlier failure from being reported again as a missing key. Setting
    // the flag after VM_Error matters only if that call returns.
    RValue* Required(const char* key)
    {
        if (failed) return nullptr;
        RValue* v = Find(key);
        if (!v)
        {
            VM_Error("Required key '%s' missing in flexpanel struct", key);
            failed = true;
        }
        return v;
    }
    // The default stands in for an absent key only; a key that is present goes through the
    // argument conversion whatever its kind. Real and Bool work the same way.
    int32_t Int(const char* key, int32_t def)
    {
        RValue* v = Find(key);
        return v ? VXGI32(v, 0) : def;
    }
    float Real(const char* key, float def)
    {
        RValue* v = Find(key);
        return v ? VXGF(v, 0) : def;
    }
    bool Bool(const char* key, bool def)
    {
        RValue* v = Find(key);
        return v ? VXGB(v, 0) : def;
    }
    // An asset handle (or number) checked against its table; -1 and a failed item
    // when it names none (the argument readers said why).
    int32_t InRange(const char* key, uint32_t code, int32_t count, const void* const* table)
    {
        RValue* v = Required(key);
        if (!v) return -1;
        const int32_t i = Arg_GetRefInRange(v, 0, code, count, table, false, false);
        // The bounds are tested before the table is indexed. With a count of 5, index 5 fails on
        // range, while index 3 fails only if its slot is empty; a null table skips the slot test.
        if (i < 0 || i >= count || (table && !table[i])) failed = true;
        return failed ? -1 : i;
    }
    int32_t Validated(const char* key, uint32_t code, bool (*valid)(int32_t))
    {
        RValue* v = Required(key);
        if (!v) return -1;
        const int32_t i = Arg_GetRefValidated(v, 0, code, valid, false, false);
        // The callback is given whatever index the argument reader returned, including one that
        // was refused, so it has to accept any integer.
        if (!valid(i)) failed = true;
        return failed ? -1 : i;
    }
    bool Uses(int32_t id) const
    {
        for (int32_t u : used)
            if (u == id) return true;
        return false;
    }
};

// Fills the flex members shared by all element kinds. An absent anchor leaves the value the
// properties were constructed with, whereas the other members are overwritten with a default:
// visible is true, the rest false.
void ReadFlex(Reader& r, UIFlexProperties* f)
{
    f->visible = r.Bool("flexVisible", true);
    if (RValue* a = r.Find("flexAnchor"))
    {
        const char* text = VXGS(a, 0);
        int32_t found = -1;
        // The text test sits in the loop condition so that a null string skips the comparison and
        // ends up in the error below. Names must match exactly, including case.
        for (int32_t i = 0; i < 10 && text; ++i)
            if (strcmp(text, kAnchorNames[i]) == 0) found = i;
        if (found < 0)
        {
            VM_Error("Invalid enum constant '%s' in flexpanel struct", text ? text : "");
            r.failed = true;
            // The remaining flags are left unread, which is harmless to the holder because a
            // failed item's element is deleted by the loader.
            return;
        }
        f->anchor = found;
    }
    f->stretchWidth = r.Bool("flexStretchWidth", false);
    f->stretchHeight = r.Bool("flexStretchHeight", false);
    f->tileHorizontal = r.Bool("flexTileHorizontal", false);
    f->tileVertical = r.Bool("flexTileVertical", false);
    f->keepAspect = r.Bool("flexStretchKeepAspect", false);
}

// Gives a new, initialised struct both as an object and as the value in out. The old content of
// out is freed first, so it must hold a valid value on entry; if allocation fails, out is left as
// it was and null comes back.
CScriptObject* NewStruct(RValue* out)
{
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!obj) return nullptr;
    RValue_Free(out);
    *out = Struct_Value(obj);
    // Initialising can allocate, so the new object is rooted until this function returns.
    GCTempRoot root(obj);
    Struct_InitObject(out);
    return obj;
}

// Builds an instance element from one item. A failure does not stop the function early: later
// reads give defaults and a partly filled element is still returned, which the loader deletes
// after checking the reader's flag.
UIElement* ReadInstance(Reader& r)
{
    // Holding the element here means that an error which unwinds out of a read destroys it;
    // ownership passes to the loader only at the final release.
    auto owned = std::make_unique<UIInstanceElement>();
    UIInstanceElement* d = owned.get();
    ReadFlex(r, &d->flex);
    // Both fields start equal but part later: UIElementHolder_ShiftOrders moves order alone, and
    // export writes dataOrder, so the number given in the data survives a shift.
    d->order = d->dataOrder = r.Int("elementOrder", 0);
    d->objectIndex = r.Validated("instanceObjectIndex", kObjectRef, Object_Exists);
    r.Mark("instanceId"); // a struct's element always takes a new id
    if (RValue* v = r.Find("instanceVariables"))
    {
        if (RValue_Kind(*v) != RVK_Struct || !v->pObj)
        {
            VM_Error("'instanceVariables' in flexpanel element data must be a struct");
            r.failed = true;
        }
        else
        {
            // The members go into a struct of the element's own, so the element does not keep the
            // one in the panel data.
            RValue copy = RValue_Undefined();
            if (CScriptObject* obj = NewStruct(&copy))
            {
                obj->CopyMembers(v->pObj, 0);
                // The element is a plain C++ object, so its struct needs a root of its own, which
                // the destructor removes. The pointer is stored only after the root is added; if
                // the copying unwinds, the destructor sees no struct and does not remove a root
                // that was never made.
                GC_AddRoot(obj);
                d->variables = obj;
            }
        }
    }
    r.Mark("elementId");
    d->x = r.Real("instanceOffsetX", 0);
    d->y = r.Real("instanceOffsetY", 0);
    d->scaleX = r.Real("instanceScaleX", 1);
    d->scaleY = r.Real("instanceScaleY", 1);
    d->imageSpeed = r.Real("instanceImageSpeed", 1);
    d->imageIndex = r.Real("instanceImageIndex", 1);
    d->colour = (uint32_t)r.Int("instanceColour", 0);
    d->angle = r.Real("instanceAngle", 0);
    return owned.release();
}

// Sprites and sequences share one element type and one set of keys that differ by prefix, so
// key("OffsetX") gives "spriteOffsetX" or "sequenceOffsetX".
UIElement* ReadAsset(Reader& r, bool sprite)
{
    auto owned = std::make_unique<UIAssetElement>(sprite ? UIE_Sprite : UIE_Sequence);
    UIAssetElement* d = owned.get();
    ReadFlex(r, &d->flex);
    d->order = d->dataOrder = r.Int("elementOrder", 0);
    const char* p = sprite ? "sprite" : "sequence";
    // Returns a temporary string. Its c_str() stays valid until the end of the full expression,
    // which covers the read it is passed to, but the pointer must not be kept.
    auto key = [p](const char* rest) { return std::string(p) + rest; };
    if (sprite)
        d->index =
            r.InRange("spriteIndex", kSpriteRef, Sprite_SlotCount(), (const void* const*)Sprite_Slots());
    else
        d->index = r.InRange("sequenceIndex", kSequenceRef, (int32_t)g_SequenceManager.m_sequences.size(),
                             (const void* const*)g_SequenceManager.m_sequences.data());
    d->x = r.Real(key("OffsetX").c_str(), 0);
    d->y = r.Real(key("OffsetY").c_str(), 0);
    d->scaleX = r.Real(key("ScaleX").c_str(), 1);
    d->scaleY = r.Real(key("ScaleY").c_str(), 1);
    // The default depends on the kind: -1 becomes 0xFFFFFFFF for a sprite, while a sequence gets
    // 0. Export casts back to signed, so the sprite default is written as -1 and reads back to the
    // same bits.
    d->colour = (uint32_t)r.Int(key("Colour").c_str(), sprite ? -1 : 0);
    d->imageSpeed = r.Real(key("ImageSpeed").c_str(), 1);
    d->speedType = r.Int(key("SpeedType").c_str(), 0);
    // The one field whose two key names do not follow the prefix pattern, so they are spelled out.
    d->frame = r.Real(sprite ? "spriteImageIndex" : "sequenceHeadPosition", 0);
    d->angle = r.Real(key("Angle").c_str(), 0);
    r.Mark("elementId");
    return owned.release();
}

// Font and text are the two required members here; everything else has a default. As with the
// other readers, the element comes back even when the item has failed.
UIElement* ReadText(Reader& r)
{
    auto owned = std::make_unique<UITextElement>();
    UITextElement* d = owned.get();
    ReadFlex(r, &d->flex);
    d->order = d->dataOrder = r.Int("elementOrder", 0);
    d->font = r.Validated("textFontIndex", kFontRef, Font_IsValid);
    d->x = r.Real("textOffsetX", 0);
    d->y = r.Real("textOffsetY", 0);
    d->scaleX = r.Real("textScaleX", 1);
    d->scaleY = r.Real("textScaleY", 1);
    d->angle = r.Real("textAngle", 0);
    d->colour = (uint32_t)r.Int("textColour", 0);
    d->originX = r.Real("textOriginX", 0);
    d->originY = r.Real("textOriginY", 0);
    d->origin = r.Int("textOrigin", 0);
    if (RValue* t = r.Required("textText"))
    {
        const char* s = VXGS(t, 0);
        d->text = s ? s : "";
    }
    d->alignment = r.Int("textAlignment", 0);
    d->charSpacing = r.Real("textCharacterSpacing", 0);
    d->lineSpacing = r.Real("textLineSpacing", 0);
    d->paragraphSpacing = r.Real("textParagraphSpacing", 0);
    d->frameWidth = r.Real("textFrameWidth", 0);
    d->frameHeight = r.Real("textFrameHeight", 0);
    d->wrap = r.Bool("textWrap", false);
    // Read as a number but kept as a flag: 2 is stored as true, and WriteText then writes true
    // rather than 2.
    d->wrapMode = r.Int("textWrapMode", 0) != 0;
    r.Mark("elementId");
    return owned.release();
}

// ---- export -----------------------------------------------------------------------------------

// Key slots, resolved by the first export that writes them.
struct Key
{
    const char* text;
    // Negative means not looked up yet.
    int32_t id = -1;
    // Unlike Reader::Find this adds the name when it has no slot, since the key is about to be
    // written. The id is then kept, and because the writers' keys are static, later exports skip
    // the lookup.
    int32_t Id()
    {
        if (id < 0) id = Variable_FindOrAddSlot(text);
        return id;
    }
};

// Adds members to a struct it does not own; whoever creates the writer must keep that struct
// rooted while it is in use.
struct Writer
{
    CScriptObject* obj;
    void Real(Key& k, double v) { obj->AddRealById(k.Id(), v, 0); }
    // Integers are stored as reals, so there is no separate integer member kind in the exported
    // data.
    void Int(Key& k, int32_t v) { obj->AddRealById(k.Id(), v, 0); }
    void Bool(Key& k, bool v) { obj->AddBoolById(k.Id(), v, 0); }
    void Text(Key& k, const char* v) { obj->AddStringById(k.Id(), v ? v : "", 0); }
    void Ref(Key& k, uint32_t code, int32_t index)
    {
        RValue v = RValue_Undefined();
        RValue_SetRef(v, code, index);
        obj->AddValueById(k.Id(), &v, 0);
    }
    void Value(Key& k, const RValue* v) { obj->AddValueById(k.Id(), v, 0); }
};

// Each kind keeps its own slots.
struct FlexKeys
{
    Key visible{"flexVisible"}, anchor{"flexAnchor"}, sw{"flexStretchWidth"}, sh{"flexStretchHeight"},
        th{"flexTileHorizontal"}, tv{"flexTileVertical"}, keep{"flexStretchKeepAspect"};
};

// The counterpart of ReadFlex, using the same key names. An anchor outside 0 to 9 raises an error,
// and should that call return, the anchor key is simply left out.
void WriteFlex(Writer& w, FlexKeys& k, const UIFlexProperties& f)
{
    w.Bool(k.visible, f.visible);
    if (f.anchor >= 0 && f.anchor <= 9)
        w.Text(k.anchor, kAnchorNames[f.anchor]);
    else
        VM_Error("Unrecognised constant value");
    w.Bool(k.sw, f.stretchWidth);
    w.Bool(k.sh, f.stretchHeight);
    w.Bool(k.th, f.tileHorizontal);
    w.Bool(k.tv, f.tileVertical);
    w.Bool(k.keep, f.keepAspect);
}

int32_t MadeId(const UIInstanceElement* d)
{
    return d->madeId;
}

// Writes the keys that ReadInstance reads. The order written is dataOrder, so shifts applied since
// loading do not show.
void WriteInstance(Writer& w, const UIInstanceElement* d)
{
    static Key type{"type"}, order{"elementOrder"}, object{"instanceObjectIndex"}, vars{"instanceVariables"},
        ox{"instanceOffsetX"}, oy{"instanceOffsetY"}, sx{"instanceScaleX"}, sy{"instanceScaleY"},
        speed{"instanceImageSpeed"}, index{"instanceImageIndex"}, colour{"instanceColour"},
        angle{"instanceAngle"}, id{"instanceId"}, element{"elementId"};
    static FlexKeys flex;
    w.Text(type, "Instance");
    WriteFlex(w, flex, d->flex);
    w.Int(order, d->dataOrder);
    w.Ref(object, kObjectRef, d->objectIndex);
    // The variables come from one of two sources: the element's own struct if it has one,
    // otherwise whatever its pre-create code sets. With neither, an empty struct is written; if no
    // struct can be allocated, the key is omitted.
    RValue v = RValue_Undefined();
    if (CScriptObject* obj = NewStruct(&v))
    {
        // The root inside NewStruct ended when it returned, and both the copying and the code run
        // below may allocate, so the struct is held again here.
        GCTempRoot hold(obj);
        if (d->variables)
            obj->CopyMembers(d->variables, 0);
        else if (CCodeBlock* block = Code_GetBlock(d->preCreateCode))
        {
            // What the pre-create code sets, run on the new struct itself.
            RValue result = RValue_Undefined();
            // The new struct is passed as both objects, so variables the code assigns on itself
            // land in the exported struct. The code's return value is not wanted and is freed.
            Code_Execute(obj, obj, block, &result, 0);
            RValue_Free(&result);
        }
        w.Value(vars, &v);
    }
    w.Real(ox, d->x);
    w.Real(oy, d->y);
    w.Real(sx, d->scaleX);
    w.Real(sy, d->scaleY);
    w.Real(speed, d->imageSpeed);
    w.Real(index, d->imageIndex);
    w.Int(colour, (int32_t)d->colour);
    w.Real(angle, d->angle);
    // Written for whoever reads the exported struct; loading it again marks the key as known and
    // ignores the id.
    w.Ref(id, kInstanceRef, MadeId(d));
    w.Int(element, d->roomElementId);
}

void WriteAsset(Writer& w, const UIAssetElement* d)
{
    // One layout serves both kinds. The first three keys have the same name for each and keep
    // their defaults, while the rest must be named by both objects below, in the order they are
    // declared here.
    struct Keys
    {
        Key type{"type"}, element{"elementId"}, order{"elementOrder"}, index, ox, oy, sx, sy, colour, speed,
            speedType, frame, angle;
        FlexKeys flex;
    };
    static Keys sprite{.index{"spriteIndex"},
                       .ox{"spriteOffsetX"},
                       .oy{"spriteOffsetY"},
                       .sx{"spriteScaleX"},
                       .sy{"spriteScaleY"},
                       .colour{"spriteColour"},
                       .speed{"spriteImageSpeed"},
                       .speedType{"spriteSpeedType"},
                       .frame{"spriteImageIndex"},
                       .angle{"spriteAngle"},
                       .flex{}};
    static Keys sequence{.index{"sequenceIndex"},
                         .ox{"sequenceOffsetX"},
                         .oy{"sequenceOffsetY"},
                         .sx{"sequenceScaleX"},
                         .sy{"sequenceScaleY"},
                         .colour{"sequenceColour"},
                         .speed{"sequenceImageSpeed"},
                         .speedType{"sequenceSpeedType"},
                         .frame{"sequenceHeadPosition"},
                         .angle{"sequenceAngle"},
                         .flex{}};
    const bool isSprite = d->kind == UIE_Sprite;
    // A reference, not a copy, so that slot ids resolved during this export stay in the static
    // object for the next one.
    Keys& k = isSprite ? sprite : sequence;
    w.Text(k.type, isSprite ? "Sprite" : "Sequence");
    // The element id is written second for a sequence and last for a sprite. The two tests are
    // opposites, so it goes out exactly once.
    if (!isSprite) w.Int(k.element, d->roomElementId);
    WriteFlex(w, k.flex, d->flex);
    w.Int(k.order, d->dataOrder);
    w.Ref(k.index, isSprite ? kSpriteRef : kSequenceRef, d->index);
    w.Real(k.ox, d->x);
    w.Real(k.oy, d->y);
    w.Real(k.sx, d->scaleX);
    w.Real(k.sy, d->scaleY);
    w.Int(k.colour, (int32_t)d->colour);
    w.Real(k.speed, d->imageSpeed);
    w.Int(k.speedType, d->speedType);
    w.Real(k.frame, d->frame);
    w.Real(k.angle, d->angle);
    if (isSprite) w.Int(k.element, d->roomElementId);
}

// Mirrors ReadText key for key, with the type and element id added. A key written here but not
// read there would be reported as an unknown property when the struct is loaded again.
void WriteText(Writer& w, const UITextElement* d)
{
    static Key type{"type"}, element{"elementId"}, order{"elementOrder"}, font{"textFontIndex"},
        ox{"textOffsetX"}, oy{"textOffsetY"}, sx{"textScaleX"}, sy{"textScaleY"}, angle{"textAngle"},
        colour{"textColour"}, orx{"textOriginX"}, ory{"textOriginY"}, origin{"textOrigin"}, text{"textText"},
        align{"textAlignment"}, cs{"textCharacterSpacing"}, ls{"textLineSpacing"}, ps{"textParagraphSpacing"},
        fw{"textFrameWidth"}, fh{"textFrameHeight"}, wrap{"textWrap"}, wrapMode{"textWrapMode"};
    static FlexKeys flex;
    w.Text(type, "Text");
    w.Int(element, d->roomElementId);
    w.Int(order, d->dataOrder);
    WriteFlex(w, flex, d->flex);
    w.Ref(font, kFontRef, d->font);
    w.Real(ox, d->x);
    w.Real(oy, d->y);
    w.Real(sx, d->scaleX);
    w.Real(sy, d->scaleY);
    w.Real(angle, d->angle);
    w.Int(colour, (int32_t)d->colour);
    w.Real(orx, d->originX);
    w.Real(ory, d->originY);
    w.Int(origin, d->origin);
    w.Text(text, d->text.c_str());
    w.Int(align, d->alignment);
    w.Real(cs, d->charSpacing);
    w.Real(ls, d->lineSpacing);
    w.Real(ps, d->paragraphSpacing);
    w.Real(fw, d->frameWidth);
    w.Real(fh, d->frameHeight);
    w.Bool(wrap, d->wrap);
    w.Bool(wrapMode, d->wrapMode);
}
} // namespace

// Appends to the holder, without clearing elements it already has. Items are handled one at a
// time, so a bad third item leaves the first two in place and the ones after it unread.
void UIElementHolder_LoadElementArray(UIElementHolder* h, FlexNode node, const RValue* array)
{
    if (!h) return;
    // Set before the array is examined, so a holder given no usable array is still tied to its
    // node, just without elements.
    h->node = node;
    if (!array || RValue_Kind(*array) != RVK_Array || !array->pArr) return;
    RefArray* a = array->pArr;
    for (int32_t i = 0; i < RefArray_GetLength(a); ++i)
    {
        const RValue* item = RefArray_GetItem(a, i);
        if (RValue_Kind(*item) != RVK_Struct || !item->pObj)
        {
            VM_Error("layerElements item %d in flexpanel data must be a struct", i);
            return;
        }
        Reader r{item->pObj, {}};
        // Converting values and creating an element's variables can allocate, so the item is kept
        // alive for the whole pass.
        GCTempRoot hold(item->pObj);
        // Also marks "type" as used, which keeps it out of the unknown property check at the end.
        RValue* typeValue = r.Required("type");
        if (!typeValue) return;
        const char* type = VXGS(typeValue, 0);
        UIElement* e = nullptr;
        if (type && strcmp(type, "Instance") == 0)
            e = ReadInstance(r);
        else if (type && strcmp(type, "Sequence") == 0)
            e = ReadAsset(r, false);
        else if (type && strcmp(type, "Sprite") == 0)
            e = ReadAsset(r, true);
        else if (type && strcmp(type, "Text") == 0)
            e = ReadText(r);
        else
        {
            VM_Error("Unknown layer element type '%s' in flexpanel element data", type ? type : "");
            if (r.failed) return;
        }
        if (r.failed)
        {
            delete e; // its variables struct leaves the root set with it
            return;
        }
        // The element joins the holder before the leftover keys are checked, so an error raised by
        // that check cannot leak it.
        if (e) h->elements.push_back(e);
        // Reports keys that the chosen reader did not ask for, which catches misspellings and keys
        // of another kind, such as "textWrap" on a sprite. It runs only for items that did not
        // fail, as a stopped read would leave valid keys unmarked.
        item->pObj->ForEachMember(
            [&](int32_t id, RValue* cell)
            {
                if (RValue_Kind(*cell) == RVK_Unset || r.Uses(id)) return;
                const char* name = Variable_GetName(id);
                VM_Error("Unknown property '%s' in flexpanel element data", name ? name : "");
            });
    }
}

// Replaces a node's holder with a new one built from the array. The result belongs to the node's
// record, so the caller must not delete it, and a pointer to the previous holder is invalid
// afterwards. Null means that there is no record or that the holder is a UI layer's root.
UINode* UINode_CreateForNode(FlexNode node, const RValue* array, bool clip)
{
    FlexPanelNodeRecord* record = FlexPanel_GetRecord(node);
    // A UI layer's root keeps its layer as its holder.
    if (!record || (record->elements && record->elements->IsUILayerRoot())) return nullptr;
    auto* n = new UINode();
    n->clipContent = clip;
    n->node = node;
    // The node owns its holder before any element is read: an error while reading
    // leaves the holder (and the elements built) with the node.
    delete record->elements;
    record->elements = n;
    UIElementHolder_LoadElementArray(n, node, array);
    return n;
}

// Undoes the GC_AddRoot made in ReadInstance. Any other code that sets the variables must add a
// root as well, or this removal has no partner.
UIInstanceElement::~UIInstanceElement()
{
    if (variables) GC_RemoveRoot(variables);
    variables = nullptr;
}

// Gives an array with one struct per element, in the order the holder stores them rather than
// sorted by elementOrder. A null holder gives an empty array; undefined comes back only if the
// array itself cannot be created.
RValue UIElementHolder_ExportElements(const UIElementHolder* h)
{
    RValue out = RValue_Undefined();
    RefArray* a = RefArray_Create();
    if (!a) return out;
    out.kind = RVK_Array;
    out.pArr = a;
    if (!h) return out;
    int32_t i = 0;
    for (const UIElement* e : h->elements)
    {
        RValue item = RValue_Undefined();
        CScriptObject* obj = NewStruct(&item);
        // Stops early but still returns the structs finished so far.
        if (!obj) break;
        {
            // The inner block ends this root before the local value is freed; until the struct is
            // in the array, nothing else here roots it.
            GCTempRoot hold(obj);
            Writer w{obj};
            if (e->kind == UIE_Instance)
                WriteInstance(w, static_cast<const UIInstanceElement*>(e));
            else if (e->kind == UIE_Text)
                WriteText(w, static_cast<const UITextElement*>(e));
            else
                WriteAsset(w, static_cast<const UIAssetElement*>(e));
            RefArray_SetEntry(&out, &item, nullptr, i++);
        }
        RValue_Free(&item);
    }
    return out;
}

// Starting from 0 makes that the lowest possible answer: a null or empty holder gives 0, and so do
// orders of -5 and -2.
int32_t UIElementHolder_MaxOrder(const UIElementHolder* h)
{
    int32_t m = 0;
    if (h)
        for (const UIElement* e : h->elements)
            m = std::max(m, e->order);
    return m;
}

// Only the live order moves. An element loaded with elementOrder 3 and shifted by 10 has order 13
// but is still exported with 3.
void UIElementHolder_ShiftOrders(UIElementHolder* h, int32_t delta)
{
    if (h)
        for (UIElement* e : h->elements)
            e->order += delta;
}
