// The "DebugView" window: the views, sections and controls scripts made with the
// dbg builtins, drawn in list order, each control reading and writing its value
// through its reference. A control whose reference cannot be read is drawn
// inactive.
#include "Files/Debug/DebugOverlay_Window.h"
#include "Files/Debug/Debug_View.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Support_Various.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Hooks through which the views reach the rest of the program: queueCall for buttons, copyToJson
// and pasteFromJson for the section header. Each is tested before use, so an unset one leaves its
// button without effect. Everything else passes through the controls' references: Render walks the
// views, a view its sections and an open section its controls, and a control reads its value anew
// each time it is drawn and writes only when its widget reports a change.
DbgOverlayServices g_DbgOverlayServices;

namespace
{
// A read value freed at the end of its scope.
struct ReadValue
{
    RValue v = RValue_Undefined();
    bool ok = false;
    // A null reference counts as unreadable, so v stays undefined and ok stays false.
    explicit ReadValue(const DbgRef* ref) { ok = ref && DbgRef_Read(ref, &v); }
    ~ReadValue()
    {
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
    // A copy would hold the same counted value and free it a second time.
    ReadValue(const ReadValue&) = delete;
    ReadValue& operator=(const ReadValue&) = delete;
};

// Both slider kinds write through here, so an integer slider stores a real as well.
void WriteReal(const DbgRef* ref, double d)
{
    RValue v = RValue_Real(d);
    DbgRef_Write(ref, &v);
}

std::string ValueText(const RValue& v)
{
    CStringBuilder sb;
    sb.AppendValue(&v);
    return sb.Text();
}

// Slider bounds as the GUI library accepts them (it asserts on ranges past half
// the float range, and an int conversion of a larger double is undefined).
float SliderFloat(double d)
{
    constexpr double kLimit = 3.4028234663852886e38 / 2;
    // NaN has to be caught first: clamp's comparisons are all false for it and would let it
    // through.
    if (std::isnan(d)) return 0.0f;
    return (float)std::clamp(d, -kLimit, kLimit);
}
int SliderInt(double d)
{
    constexpr double kLimit = 1073741823.0; // INT_MAX / 2: the library's own limit
    // Converting NaN to int is undefined, and clamp would not stop it.
    if (std::isnan(d)) return 0;
    return (int)std::clamp(d, -kLimit, kLimit);
}
// The positions of a stepped slider.
int StepCount(const DbgControl* c) { return std::max(0, SliderInt((c->maximum - c->minimum) / c->step)); }
// The position at or below the value: minimum 10, step 5 and value 22 give 2.4, cut to 2. Callers
// deal with zero and negative steps before coming here, as the division needs.
int StepOf(const DbgControl* c, double value) { return SliderInt((value - c->minimum) / c->step); }

// The GUI library shows nothing of a label that starts with "##", so the id separates the widgets
// while the visible label stands in the left column.
std::string WidgetId(const DbgControl* c) { return "##" + std::to_string(c->id); }

// Pairs BeginDisabled with EndDisabled over a scope, also when it is left early. The flag is kept
// because the end call may be made only if the begin call was.
struct Disabled
{
    bool on;
    explicit Disabled(bool on) : on(on)
    {
        if (on) ImGui::BeginDisabled();
    }
    ~Disabled()
    {
        if (on) ImGui::EndDisabled();
    }
};

// The value's text as the watch and text kinds show it.
std::string RefText(const DbgControl* c)
{
    // A control without a reference shows its own label as the text.
    if (!c->ref) return c->label;
    ReadValue r(c->ref);
    return r.ok ? ValueText(r.v) : std::string("Unable to evaluate");
}

// Draws one row of the two columns DrawSection has set up: the label left, the widget right, then
// on to the next row. Each kind must leave the switch by break, not return, because the item
// rectangle, the item width and the column are settled after it.
void DrawTwoColumn(DbgControl* c)
{
    ImGui::TextUnformatted(c->label.c_str());
    ImGui::NextColumn();
    const std::string id = WidgetId(c);
    ReadValue r(c->ref);
    // A watch is not greyed: it takes no input and says in words that its reference did not read.
    Disabled off(!r.ok && c->kind != DbgControlKind::Watch);
    ImGui::PushItemWidth(-1);
    switch (c->kind)
    {
    case DbgControlKind::Slider:
    {
        float value = r.ok ? SliderFloat(RValue_ToReal(&r.v)) : 0.0f;
        // A negative step means a continuous slider.
        if (c->step < 0)
        {
            if (ImGui::SliderFloat(id.c_str(), &value, SliderFloat(c->minimum), SliderFloat(c->maximum), "%.3f"))
                WriteReal(c->ref, value);
        }
        else
        {
            // A step of 0 would give no positions: it acts as a continuous slider.
            if (c->step == 0)
            {
                if (ImGui::SliderFloat(id.c_str(), &value, SliderFloat(c->minimum), SliderFloat(c->maximum), "%.3f"))
                    WriteReal(c->ref, value);
                break;
            }
            const int steps = StepCount(c);
            int t = StepOf(c, value);
            char text[64];
            // The slider runs over positions but should show the value, so the finished text is
            // passed as its format. It holds no percent sign, so the position itself is not
            // printed. The longest float allowed here has 39 digits before the point, which fits
            // the buffer.
            snprintf(text, sizeof text, "%.3f", value);
            // Turns the position back into a value: minimum 1, step 0.25 and position 3 write
            // 1.75.
            if (ImGui::SliderInt(id.c_str(), &t, 0, steps, text)) WriteReal(c->ref, c->minimum + t * c->step);
        }
        break;
    }
    case DbgControlKind::SliderInt:
    {
        int value = r.ok ? RValue_ToInt32(&r.v) : 0;
        if (c->step < 0 || c->step == 0)
        {
            if (ImGui::SliderInt(id.c_str(), &value, SliderInt(c->minimum), SliderInt(c->maximum), "%d")) WriteReal(c->ref, value);
        }
        else
        {
            const int steps = StepCount(c);
            int t = StepOf(c, value);
            char text[32];
            snprintf(text, sizeof text, "%d", value);
            // The minimum and the offset are each cut to a whole number before they are added:
            // minimum 1, step 2.5 and position 3 write 1 + 7 = 8.
            if (ImGui::SliderInt(id.c_str(), &t, 0, steps, text))
                WriteReal(c->ref, (double)SliderInt(c->minimum) + (double)SliderInt(c->step * t));
        }
        break;
    }
    case DbgControlKind::DropDown:
    {
        const int count = (int)c->itemNames.size();
        // Falls back to the first item when the reference does not read or no item matches. This
        // affects only what is shown; nothing is written until an item is picked.
        int selected = 0;
        if (r.ok)
            for (int i = 0; i < count; ++i)
            {
                // Items carry either script values, compared with the script's precision, or plain
                // numbers; the values win when there are some. The index checks matter because
                // either list may be shorter than the names.
                bool equal = false;
                if (!c->itemValues.empty())
                    equal = i < (int)c->itemValues.size() && Ds_CompareValues(&c->itemValues[(size_t)i], &r.v, Ds_GetPrecision()) == 0;
                else
                    equal = i < (int)c->itemNumbers.size() && (double)c->itemNumbers[(size_t)i] == RValue_ToReal(&r.v);
                if (equal)
                {
                    selected = i;
                    break;
                }
            }
        // With no items at all, index 0 is not below the count and the preview is empty.
        const char* preview = selected < count ? c->itemNames[(size_t)selected].c_str() : "";
        if (ImGui::BeginCombo(id.c_str(), preview, ImGuiComboFlags_HeightSmall))
        {
            for (int i = 0; i < count; ++i)
                if (ImGui::Selectable(c->itemNames[(size_t)i].c_str(), i == selected))
                {
                    if (!c->itemValues.empty() && i < (int)c->itemValues.size())
                        DbgRef_Write(c->ref, &c->itemValues[(size_t)i]);
                    else if (i < (int)c->itemNumbers.size())
                        WriteReal(c->ref, (double)c->itemNumbers[(size_t)i]);
                }
            ImGui::EndCombo();
        }
        break;
    }
    case DbgControlKind::Watch:
        // The temporary string lives until the end of the whole statement, so its pointer holds
        // during the call.
        ImGui::TextUnformatted(r.ok ? ValueText(r.v).c_str() : "Unable to evaluate");
        break;
    case DbgControlKind::TextInput:
    {
        char buffer[1024];
        std::string text = !r.ok ? std::string() : RValue_Kind(r.v) == RVK_Unset ? "unset" : ValueText(r.v);
        // Printed through "%s" so that a percent sign in the value is not taken as a format;
        // longer text is cut to the buffer.
        snprintf(buffer, sizeof buffer, "%s", text.c_str());
        // Reports each edit, not just the Enter key, so typing 12 writes 1 and then 12.
        if (ImGui::InputText(id.c_str(), buffer, 1023))
        {
            bool failed = false;
            RValue v = RValue_Undefined();
            // Kind 2 writes a 64-bit integer and kind 3 a real; any other kind writes the text as
            // a string.
            if (c->inputKind == 2)
            {
                v.kind = RVK_Int64;
                v.v64 = String_ToInt64(buffer, false, &failed);
            }
            else if (c->inputKind == 3)
                v = RValue_Real(String_ToReal(buffer, false, &failed));
            else
                RValue_MakeString(&v, buffer);
            DbgRef_Write(c->ref, &v);
            // The local value is released after the write, since a string made above may be
            // counted.
            if (RValue_IsCounted(v)) RValue_Free(&v);
        }
        break;
    }
    case DbgControlKind::Checkbox:
    {
        bool state = r.ok && RValue_ToBool(&r.v);
        if (ImGui::Checkbox(id.c_str(), &state))
        {
            // The number goes in as 1.0 or 0.0 and only the kind is changed, so the reference
            // receives a bool and not a real.
            RValue v = RValue_Real(state ? 1.0 : 0.0);
            v.kind = RVK_Bool;
            DbgRef_Write(c->ref, &v);
        }
        break;
    }
    case DbgControlKind::Colour:
    {
        // Red is the lowest byte, then green, then blue. An unreadable reference shows as white.
        const uint32_t packed = r.ok ? (uint32_t)RValue_ToInt32(&r.v) : 0xFFFFFFFFu;
        float rgb[3] = {(float)(packed & 0xFF) / 255.0f, (float)((packed >> 8) & 0xFF) / 255.0f,
                        (float)((packed >> 16) & 0xFF) / 255.0f};
        if (ImGui::ColorEdit3(id.c_str(), rgb))
        {
            // Adding a half rounds to the nearest byte instead of cutting: 0.5 gives 127.5 + 0.5 =
            // 128. The top byte has no part in the editor and is carried over from the value read.
            auto byte = [](float f) { return (uint32_t)(f * 255.0f + 0.5f) & 0xFF; };
            const uint32_t out = byte(rgb[0]) | (byte(rgb[1]) << 8) | (byte(rgb[2]) << 16) | (packed & 0xFF000000u);
            RValue v = RValue_Undefined();
            v.kind = RVK_Int64;
            // Widened from unsigned, so a colour with its top bit set is written as a positive
            // number: 0xFFFFFFFF becomes 4294967295, not -1.
            v.v64 = (int64_t)out;
            DbgRef_Write(c->ref, &v);
        }
        break;
    }
    default:
        break;
    }
    // These calls refer to the last item submitted, so they must stay directly after the switch,
    // before anything else is drawn.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    c->drawnRect[0] = a.x, c->drawnRect[1] = a.y, c->drawnRect[2] = b.x, c->drawnRect[3] = b.y;
    ImGui::PopItemWidth();
    ImGui::NextColumn();
}

// The button is live only while its reference holds something callable, which is looked up again
// at each draw. The value passed to queueCall is freed when this function returns, so the pointer
// is good only during that call.
void DrawButton(DbgControl* c)
{
    ReadValue r(c->ref);
    const bool callable = r.ok && RValue_IsCallable(&r.v);
    Disabled off(!callable);
    if (ImGui::Button(c->label.c_str(), ImVec2((float)c->width, (float)c->height)) && callable &&
        g_DbgOverlayServices.queueCall)
        g_DbgOverlayServices.queueCall(&r.v);
}

// The sprite and frame a sprite control names, and the frame's page entry and
// page; false when a reference does not read or the sprite has no such frame.
struct SpriteFrame
{
    // The pointers are borrowed from the sprite and texture tables; nothing here frees them. They
    // are looked up afresh for each draw.
    const CSprite* sprite = nullptr;
    int32_t frame = 0;
    const TPageEntry* entry = nullptr;
    CTexturePage* page = nullptr;
};
// On false, out may be partly filled, so callers must go by the result and not by its fields.
bool FindSpriteFrame(const DbgControl* c, SpriteFrame* out)
{
    ReadValue s(c->spriteRef), f(c->frameRef);
    if (!s.ok || !f.ok) return false;
    out->sprite = Sprite_Get(RValue_ToInt32(&s.v));
    if (!out->sprite || out->sprite->m_numFrames <= 0) return false;
    // With 4 frames, -1 gives (-1 + 4) % 4 = 3 and 5 gives 1. The count is known to be positive
    // here, which the remainder needs.
    const int32_t n = out->sprite->m_numFrames;
    // A negative frame wraps into 0..n-1.
    out->frame = ((RValue_ToInt32(&f.v) % n) + n) % n;
    // The entry table has a count of its own, so an index inside the frame count still has to be
    // checked against it.
    if (!out->sprite->m_frameEntries || out->frame >= out->sprite->m_frameEntryCount) return false;
    out->entry = out->sprite->m_frameEntries[out->frame];
    if (!out->entry) return false;
    out->page = GR_Texture_Get(out->entry->tp, false, false, false, false);
    // A page without a texture counts as a failure too, because FrameImage hands the texture
    // straight to the GUI library.
    return out->page && out->page->texture;
}

// The image of a part of the frame (region in cropped-image pixels) at the
// display size; a zero-sized image draws nothing.
void FrameImage(const SpriteFrame& sf, int32_t rx, int32_t ry, int32_t rw, int32_t rh, float w, float h, bool button,
                ImU32 background, ImU32 tint, bool* pressed)
{
    const TPageEntry* e = sf.entry;
    const float iw = sf.page->width ? 1.0f / (float)sf.page->width : 0.0f;
    const float ih = sf.page->height ? 1.0f / (float)sf.page->height : 0.0f;
    // Texture coordinates are fractions of the page: on a page 1024 wide, an entry at x 256 with a
    // region 128 wide runs from 0.25 to 0.375.
    const ImVec2 uv0((float)(e->x + rx) * iw, (float)(e->y + ry) * ih);
    const ImVec2 uv1((float)(e->x + rx + rw) * iw, (float)(e->y + ry + rh) * ih);
    if (w <= 0 || h <= 0) return;
    const ImVec2 start = ImGui::GetCursorPos();
    // Shifts the image by the entry's offset within its frame. The offset is added in pixels as it
    // stands, not scaled to the display size.
    ImGui::SetCursorPos(ImVec2(start.x + (float)e->xOffset, start.y + (float)e->yOffset));
    auto colour = [](ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); };
    // The padding of 0 keeps the button exactly as large as the image. Only this branch sets
    // *pressed; a plain image also ignores background and tint.
    if (button)
        *pressed = ImGui::ImageButton((ImTextureID)sf.page->texture, ImVec2(w, h), uv0, uv1, 0, colour(background),
                                      colour(tint));
    else
        ImGui::Image((ImTextureID)sf.page->texture, ImVec2(w, h), uv0, uv1, ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    // Places the cursor from the saved start, so what follows does not depend on the entry's
    // offset.
    ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
    ImGui::Dummy(ImVec2(0, 0));
}

void DrawSprite(DbgControl* c)
{
    ImGui::TextUnformatted(c->label.c_str());
    ImGui::NextColumn();
    SpriteFrame sf;
    const bool ok = FindSpriteFrame(c, &sf);
    Disabled off(!ok);
    if (ok)
    {
        const TPageEntry* e = sf.entry;
        ImGui::Text("%s - frame %d/%d", sf.sprite->m_name ? sf.sprite->m_name : "", sf.frame, sf.sprite->m_numFrames);
        const float w = c->width > 0 ? (float)c->width : (float)e->cropWidth;
        // Without a height of its own the image keeps the frame's proportions: a 64 by 32 crop
        // shown 128 wide is 64 high. A crop of no width gives height 0, for which FrameImage draws
        // nothing.
        const float h = c->height > 0 ? (float)c->height : e->cropWidth ? w * (float)e->cropHeight / (float)e->cropWidth : 0;
        bool unused = false;
        FrameImage(sf, 0, 0, e->cropWidth, e->cropHeight, w, h, false, 0, 0, &unused);
    }
    // Reached even when no frame was found, otherwise the next control would start in the wrong
    // column.
    ImGui::NextColumn();
}

void DrawSpriteButton(DbgControl* c)
{
    // Leaves the label column empty; the label serves only as part of the button's id.
    ImGui::TextUnformatted("");
    ImGui::NextColumn();
    SpriteFrame sf;
    ReadValue call(c->ref);
    const bool callable = call.ok && RValue_IsCallable(&call.v);
    const bool ok = FindSpriteFrame(c, &sf);
    {
        // Greyed when either the picture or the call is missing. The inner scope ends the disabled
        // state before the column changes.
        Disabled off(!ok || !callable);
        if (ok)
        {
            const TPageEntry* e = sf.entry;
            // The region, clipped to the cropped frame.
            const int32_t rx = c->regionX >= 0 && c->regionX < e->cropWidth ? c->regionX : 0;
            // A start outside the crop falls back to 0, and the size is then limited to what
            // remains: a crop 100 wide with a region at 80 of width 50 gives min(50, 20) = 20.
            const int32_t ry = c->regionY >= 0 && c->regionY < e->cropHeight ? c->regionY : 0;
            const int32_t rw = std::min(c->regionWidth > 0 ? c->regionWidth : (int32_t)e->cropWidth, e->cropWidth - rx);
            const int32_t rh = std::min(c->regionHeight > 0 ? c->regionHeight : (int32_t)e->cropHeight, e->cropHeight - ry);
            const float w = c->width > 0 ? (float)c->width : (float)rw;
            const float h = c->height > 0 ? (float)c->height : rw ? w * (float)rh / (float)rw : 0;
            bool pressed = false;
            ImGui::PushID(c->label.c_str());
            FrameImage(sf, rx, ry, rw, rh, w, h, true, c->background, c->tint, &pressed);
            ImGui::PopID();
            if (pressed && callable && g_DbgOverlayServices.queueCall) g_DbgOverlayServices.queueCall(&call.v);
        }
    }
    ImGui::NextColumn();
}

// The cases handled without DrawTwoColumn, apart from the two sprite kinds, must match the
// full-width kinds listed in DrawSection. The others call NextColumn and rely on two columns being
// set.
void DrawControl(DbgControl* c)
{
    switch (c->kind)
    {
    case DbgControlKind::SameLine: ImGui::SameLine(); break;
    case DbgControlKind::Button: DrawButton(c); break;
    case DbgControlKind::Text: ImGui::TextUnformatted(RefText(c).c_str()); break;
    case DbgControlKind::TextSeparator:
    {
        const std::string text = RefText(c);
        const float avail = ImGui::GetContentRegionAvail().x, width = ImGui::CalcTextSize(text.c_str()).x;
        // Spreads the free width by the alignment: 300 available, a text 100 wide and 0.5 start it
        // 100 further right; 0 keeps it left and 1 puts it against the right edge.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * c->alignment);
        ImGui::TextUnformatted(text.c_str());
        ImGui::Separator();
        break;
    }
    case DbgControlKind::Sprite: DrawSprite(c); break;
    case DbgControlKind::SpriteButton: DrawSpriteButton(c); break;
    default: DrawTwoColumn(c); break;
    }
}

void CopySection(DbgSection* s)
{
    if (!g_DbgOverlayServices.copyToJson) return;
    std::string text = g_DbgOverlayServices.copyToJson(s);
    ImGui::SetClipboardText(text.c_str());
}

void PasteSection(DbgSection* s)
{
    const char* text = ImGui::GetClipboardText();
    // An empty or unavailable clipboard leaves the section as it is.
    if (text && *text && g_DbgOverlayServices.pasteFromJson) g_DbgOverlayServices.pasteFromJson(s, text);
}

void DrawSection(DbgSection* s)
{
    ImGui::PushID(s->id);
    // The overlap flag lets the Copy and Paste buttons, which are laid over the header, receive
    // their own clicks.
    const bool open = ImGui::CollapsingHeader(
        s->name.c_str(), (s->openByDefault ? ImGuiTreeNodeFlags_DefaultOpen : 0) | ImGuiTreeNodeFlags_AllowItemOverlap);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Leaves room for two buttons 60 wide with 2 between them: Copy ends 62 from the right edge
    // and Paste starts at 60. Both are drawn for a closed section too.
    ImGui::SameLine(right - 122.0f);
    // Stores the rectangle of the last item, so it has to be called straight after the button it
    // is meant for.
    auto remember = [](float* r) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        r[0] = a.x, r[1] = a.y, r[2] = b.x, r[3] = b.y;
    };
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) CopySection(s);
    remember(s->drawnCopy);
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20))) PasteSection(s);
    remember(s->drawnPaste);
    if (open)
    {
        bool fullWidth = true;
        for (DbgControl* c = s->first; c; c = c->next)
        {
            const bool wants = c->kind == DbgControlKind::SameLine || c->kind == DbgControlKind::Button ||
                               c->kind == DbgControlKind::Text || c->kind == DbgControlKind::TextSeparator;
            // The layout changes only where the kind of row changes, so neighbouring two-column
            // controls share one set of columns.
            if (wants != fullWidth)
            {
                ImGui::Columns(wants ? 1 : 2, nullptr, !wants);
                fullWidth = wants;
            }
            // Keeps controls apart that have the same label, such as two buttons with equal text.
            ImGui::PushID(c->id);
            DrawControl(c);
            ImGui::PopID();
        }
        // Returns to one column, or the next section's header would be drawn inside the last
        // column.
        if (!fullWidth) ImGui::Columns(1);
    }
    ImGui::PopID();
}

// unplaced: how many views before this one the script gave no position.
void DrawView(DbgView* v, int32_t unplaced)
{
    // Only -1 in both coordinates means no position, so a view at (-1, 50) is placed as given. The
    // once condition applies place and size a single time, after which the user's own moves stay.
    if (v->x != -1 || v->y != -1)
    {
        ImGui::SetNextWindowPos(ImVec2((float)v->x, (float)v->y), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2((float)v->width, (float)v->height), ImGuiCond_Once);
    }
    else
    {
        // A view without a position of its own opens in the DebugView window's
        // place and fills it (clear of the other windows), each further one a
        // title bar lower.
        ImVec2 pos, size;
        DebugOverlay_FirstPlace(DEBUGOVERLAY_DEBUGVIEW, &pos, &size);
        // With a title bar 20 high, the third such view opens 40 lower. The limit of half the
        // height keeps a long row of views from shrinking to nothing, as the step is also taken
        // off the height.
        const float step = std::min(ImGui::GetFrameHeight() * (float)unplaced, size.y / 2);
        ImGui::SetNextWindowPos(ImVec2(pos.x, pos.y + step), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(size.x, size.y - step), ImGuiCond_Once);
    }
    ImGui::SetNextWindowCollapsed(v->collapsed);
    if (!v->visible) return;
    // The id after "##" is not shown but keeps two views of the same name from sharing one window.
    const std::string title = v->name.substr(0, 200) + "##" + std::to_string(v->id);
    // The close button clears v->visible, the same flag the views menu toggles. Begin returns
    // false for a collapsed window, yet End has to be called in either case.
    if (ImGui::Begin(title.c_str(), &v->visible))
    {
        ImGui::BeginChild("##Sections");
        for (DbgSection* s = v->first; s; s = s->next)
            DrawSection(s);
        ImGui::EndChild();
    }
    // Asked between Begin and End, where the view's window is the current one. The answer is
    // handed back before the next Begin, so a collapse by the user lasts.
    v->collapsed = ImGui::IsWindowCollapsed();
    ImGui::End();
}

class DebugViewWindow : public LFDebugWindow
{
  public:
    DebugViewWindow() : LFDebugWindow("DebugView", DEBUGOVERLAY_DEBUGVIEW) {}
    // Each view is its own GUI window: the container has none to prepare.
    void PrepareNextWindow() override {}
    // Draws the views in list order and passes each the number of unplaced ones before it.
    void Render() override
    {
        int32_t unplaced = 0;
        for (DbgView* v = g_DbgViews.first; v; v = v->next)
        {
            DrawView(v, unplaced);
            // Hidden views are counted as well, so hiding one does not change the opening place of
            // those after it.
            if (v->x == -1 && v->y == -1) ++unplaced;
        }
    }
};
} // namespace

void DebugOverlay_ViewsMenu()
{
    for (DbgView* v = g_DbgViews.first; v; v = v->next)
    {
        // Two views may have the same name; the id gives each menu item its own identity.
        ImGui::PushID(v->id);
        ImGui::MenuItem(v->name.c_str(), nullptr, &v->visible);
        ImGui::PopID();
    }
}

// Lets other files create the window while its class stays private to this one.
LFDebugWindow* DebugOverlay_NewDebugViewWindow() { return new DebugViewWindow(); }
