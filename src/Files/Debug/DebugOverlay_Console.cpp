// The Log window ("console"): the log text every console line reaches, and a
// command line that calls a builtin or script by name with the typed arguments,
// or prints a built-in variable, with completion (Tab) from the names the game
// knows and a history (Up, Down).
//
// A command prints ">text" first; its result (or the error) follows. Commands
// run on the main thread inside the overlay's frame: the script call is the
// script_execute builtin's, so an error in it is caught here and printed.
#include "Files/Debug/DebugOverlay_Console.h"
#include "Files/Debug/DebugOverlay_Window.h"

#include "Files/Asset/Asset_Main.h"
#include "Files/Code/Code_BuiltinVariable.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Console.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Both a command's result and a built-in variable pass through here, so the two print alike. The
// text is returned as a std::string of its own because the builder ends with this call.
std::string ValueText(const RValue& v)
{
    CStringBuilder sb;
    sb.AppendValue(&v);
    return sb.Text();
}

// The six characters are written out instead of calling isspace, which depends on the locale and
// is undefined for a negative char, such as a byte of UTF-8 text where char is signed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
} // namespace

// A null line counts as an empty one and gives no tokens. For example, a "b c" d gives the three
// tokens a, "b c" and d.
std::vector<std::string> Console_SplitCommandLine(const char* line)
{
    std::vector<std::string> tokens;
    const char* p = line ? line : "";
    while (*p)
    {
        while (*p && IsSpace(*p))
            ++p;
        // Trailing white space ends here; without this test it would add an empty last token.
        if (!*p) break;
        std::string token;
        bool quoted = false;
        // A quote toggles the state wherever it stands, so x"b c"y is one token, and a quote that
        // is not closed takes the rest of the line.
        while (*p && (quoted || !IsSpace(*p)))
        {
            if (*p == '"') quoted = !quoted;
            token += *p++;
        }
        tokens.push_back(token);
    }
    return tokens;
}

// The order of the tests decides what a token means: quotes come first, so "12" is a string while
// a bare 12 is a number, and an asset's name wins over true, false and numbers. A string result is
// allocated here and the caller must free it.
RValue Console_ParseArgument(const char* token)
{
    RValue v = RValue_Undefined();
    if (!token) return v;
    const size_t n = strlen(token);
    if (token[0] == '"')
    {
        // The length test covers a token that is a single quote: n - 2 would wrap around to a huge
        // size_t. Both that token and a pair of quotes with nothing between give an empty string.
        const std::string inner = n >= 2 ? std::string(token + 1, n - 2) : std::string();
        RValue_MakeString(&v, inner.c_str());
        return v;
    }
    if (!strcmp(token, "global")) return Struct_Value(g_pGlobal);
    int32_t kind = -1;
    const int32_t index = Asset_FindByName(token, &kind);
    if (index >= 0)
    {
        // The reference carries the asset's kind as well as its index, since an index alone does
        // not tell a sprite from a sound.
        RValue_SetRef(v, ASSET_REF_BASE + (uint32_t)kind, index);
        return v;
    }
    if (!strcmp(token, "true") || !strcmp(token, "false"))
    {
        // A bool keeps its value in the same field as a real, so the value is built as 1.0 or 0.0
        // and only its kind is changed.
        v = RValue_Real(token[0] == 't' ? 1.0 : 0.0);
        v.kind = RVK_Bool;
        return v;
    }
    double d = 0;
    if (String_ParseNumber(token, &d)) return RValue_Real(d);
    RValue_MakeString(&v, token);
    return v;
}

// The first token is looked up as a builtin, then as a script, then as a built-in variable, so a
// builtin hides a script of the same name. Errors come back as text, and the caller prints them as
// it does a result.
std::string Console_ExecuteCommand(const std::vector<std::string>& tokens)
{
    if (tokens.empty()) return std::string();
    const char* name = tokens[0].c_str();
    int32_t id = -1;
    // Builtins and scripts both end up as one id, which is all that the call through
    // script_execute below needs to tell them apart.
    if (!Function_Find(name, &id)) id = Script_FindIdByName(name);
    if (id < 0)
    {
        const int32_t var = VM_BuiltinFind(name);
        BuiltinVariable* row = var >= 0 ? VM_BuiltinRow(var) : nullptr;
        // A row without a getter cannot be read, so it is reported like a name that does not
        // exist.
        if (!row || !row->getter) return "ERROR : unknown command \"" + tokens[0] + "\"";
        // An instance's own variable has no value on the global object, and its
        // getter would read the global object as an instance.
        if (var < VM_BuiltinInstanceCount()) return "ERROR : \"" + tokens[0] + "\" is a variable of an instance";
        RValue v = RValue_Undefined();
        row->getter(g_pGlobal, 0, &v);
        // The text must be made before the value is freed, since a string value's characters go
        // with it.
        std::string text = ValueText(v);
        if (RValue_IsCounted(v)) RValue_Free(&v);
        return text;
    }
    int32_t executeId = -1;
    BuiltinFunction* execute = Function_Find("script_execute", &executeId) ? Function_Get(executeId) : nullptr;
    if (!execute || !execute->routine) return "ERROR : unhandled exception";
    std::vector<RValue> args;
    // script_execute expects the id of what to call as its first argument, with the typed ones
    // after it: foo 1 "x" becomes {id of foo, 1, x}, a count of 3.
    args.push_back(RValue_Real((double)id));
    for (size_t i = 1; i < tokens.size(); ++i)
        args.push_back(Console_ParseArgument(tokens[i].c_str()));
    // Declared outside the try block so that a value already stored when the call throws can still
    // be freed below.
    RValue result = RValue_Undefined();
    std::string out;
    try
    {
        execute->routine(result, g_pGlobal, g_pGlobal, (int32_t)args.size(), args.data());
        out = ValueText(result);
    }
    catch (VXLFLException& e)
    {
        out = "ERROR : ";
        const RValue& ex = e.Value();
        // A thrown struct gives its message on the first line and then one line for each string in
        // its stacktrace array. Members that are absent or of another kind are passed over, so a
        // script may throw a struct of its own making.
        if (RValue_Kind(ex) == RVK_Struct && ex.pObj)
        {
            const RValue* m = ex.pObj->FindMemberByName("message");
            if (m && RValue_Kind(*m) == RVK_String) out += RValue_StringText(*m);
            out += "\n";
            const RValue* st = ex.pObj->FindMemberByName("stacktrace");
            if (st && RValue_Kind(*st) == RVK_Array && st->pArr)
                for (int32_t i = 0; i < st->pArr->length; ++i)
                    if (RValue_Kind(st->pArr->items[i]) == RVK_String)
                        out += std::string(RValue_StringText(st->pArr->items[i])) + "\n";
        }
    }
    catch (...)
    {
        // Submit runs this between the window's Begin and End calls. An exception that got out
        // would leave ImGui's window stack unbalanced, so all other kinds stop here as well.
        out = "ERROR : unhandled exception";
    }
    if (RValue_IsCounted(result)) RValue_Free(&result);
    // Strings are the arguments that Console_ParseArgument allocated. The global struct is not
    // owned by this call and must outlive it, so it is left alone. This runs after an error too.
    for (RValue& a : args)
        if (RValue_Kind(a) == RVK_String) RValue_Free(&a);
    return out;
}

// The match is case-sensitive and may lie anywhere in a name. A null pattern gives no names; an
// empty one matches every name that passes the filters below.
std::vector<std::string> Console_FindCandidates(const char* pattern)
{
    std::vector<std::string> out;
    if (!pattern) return out;
    auto has = [&](const char* name) { return name && strstr(name, pattern) != nullptr; };
    for (int32_t i = 0; i < Function_Count(); ++i)
    {
        const BuiltinFunction* f = Function_Get(i);
        // Names with '@' as their first or second character are kept out of the list. The test for
        // a non-empty name comes before the second character is read.
        if (!f || !f->name || f->name[0] == '@' || (f->name[0] && f->name[1] == '@')) continue;
        if (has(f->name)) out.push_back(f->name);
    }
    for (int32_t i = 0; i < VM_BuiltinCount(); ++i)
        if (BuiltinVariable* row = VM_BuiltinRow(i); row && has(row->name)) out.push_back(row->name);
    for (int32_t i = 0; i < Script_Count(); ++i)
        if (const char* n = Script_GetName(i); has(n)) out.push_back(n);
    // The game's string table also holds plain text, so strings with a space, a line break or '@'
    // are dropped as they could not be typed as one name.
    for (int32_t i = 0; i < g_StringTable.count; ++i)
    {
        const char* s = Code_GetString(i);
        if (!s || !has(s) || strpbrk(s, " \r\n@")) continue;
        // Many strings repeat a name already collected above, so each is compared with the whole
        // list. The search is linear, which makes this the costly part when a short pattern
        // matches much.
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    // Those that begin with the pattern first; then the shorter; then by bytes.
    // A stable merge sort: the order stays defined whatever the names.
    const std::string p = pattern;
    // With the pattern draw, draw_text (9 characters) comes before draw_sprite (11), and both come
    // before withdraw, which only contains it.
    auto before = [&](const std::string& a, const std::string& b) {
        const bool pa = a.compare(0, p.size(), p) == 0, pb = b.compare(0, p.size(), p) == 0;
        if (pa != pb) return pa;
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    };
    std::stable_sort(out.begin(), out.end(), before);
    return out;
}

namespace
{
// The input callback, the popup and Render share this state over several frames. Tab fills
// candidates and opens the list, Enter or a click sets chosen, and a later callback puts the
// chosen name into the field, because ImGui holds its own copy of the text while the field is
// being edited.
class LFLogWindow : public LFDebugWindow
{
  public:
    LFLogWindow() : LFDebugWindow("Log", DEBUGOVERLAY_LOG) { input[0] = 0; }
    void Render() override;

  private:
    static int MyCallback(ImGuiInputTextCallbackData* data);
    int Callback(ImGuiInputTextCallbackData* data);
    void Submit();
    void UpdateCandidates(ImGuiInputTextCallbackData* data);
    bool DrawCompletionPopup();

    // The size includes the terminator, so a line holds at most 1023 bytes.
    char input[1024];
    std::vector<char> text;
    std::vector<std::string> history;
    // Index into history, or -1 while no older line is being recalled.
    int32_t historyPos = -1;
    std::vector<std::string> candidates;
    bool listOpen = false;
    // Both index candidates, with -1 for none. highlighted follows the arrow keys; chosen is a
    // name that was accepted and still has to be inserted.
    int32_t chosen = -1, highlighted = -1;
    // The log follows its newest line from the start, and the command line has
    // the keyboard when the window first shows. Following holds while the view
    // is at the end: scrolled up (wheel, bar, gamepad) it stays put so that the
    // older lines can be read, until the view is back at the end or a command
    // runs.
    bool scrollToBottom = true, reclaimFocus = true, scrollToHighlighted = false;
    bool commandRan = false;
    size_t lastWordLength = 0;
    ImVec2 popupPos, popupSize;
};

// A blank line runs nothing and is not recorded, yet the field is still cleared and focused again.
void LFLogWindow::Submit()
{
    scrollToBottom = true;
    commandRan = true;
    const std::string line = input;
    const std::vector<std::string> tokens = Console_SplitCommandLine(line.c_str());
    if (!tokens.empty())
    {
        history.push_back(line);
        // The echo goes out before the command runs, so whatever the command prints itself lands
        // between the echo and its result.
        g_ConsoleOutput.Output(">%s\n", line.c_str());
        const std::string out = Console_ExecuteCommand(tokens);
        g_ConsoleOutput.Output("%s\n", out.c_str());
    }
    reclaimFocus = true;
    input[0] = 0;
    historyPos = -1;
    listOpen = false;
    highlighted = -1;
}

// The word runs from the last white space up to the cursor; text to the right of the cursor plays
// no part.
void LFLogWindow::UpdateCandidates(ImGuiInputTextCallbackData* data)
{
    int start = data->CursorPos;
    while (start > 0 && !IsSpace(data->Buf[start - 1]))
        --start;
    if (start > 0) --start; // the white-space character is part of the word
    const std::string word(data->Buf + start, data->Buf + data->CursorPos);
    if (word.size() <= 1 || word.size() == lastWordLength) return;
    lastWordLength = word.size();
    // This goes through every name the game knows, while the caller may run each frame with the
    // list open; the early return above keeps idle frames cheap.
    candidates = Console_FindCandidates(word.c_str());
    if (!candidates.empty())
    {
        listOpen = true;
        highlighted = 0;
        reclaimFocus = true;
    }
}

// ImGui takes a plain function pointer, so the window travels as UserData, the this that Render
// passes to InputText.
int LFLogWindow::MyCallback(ImGuiInputTextCallbackData* data)
{
    return static_cast<LFLogWindow*>(data->UserData)->Callback(data);
}

int LFLogWindow::Callback(ImGuiInputTextCallbackData* data)
{
    switch (data->EventFlag)
    {
    case ImGuiInputTextFlags_CallbackAlways:
        // An open list follows the typing, but not once a name is chosen: a refill would change
        // what the index chosen points to.
        if (listOpen && chosen == -1) UpdateCandidates(data);
        if (chosen >= 0 && chosen < (int32_t)candidates.size())
        {
            int start = data->CursorPos;
            while (start > 0 && !IsSpace(data->Buf[start - 1]))
                --start;
            // The word before the cursor is replaced. DeleteChars moves the cursor back to start,
            // so the name goes in where the word stood: with foo dra and the cursor at 7,
            // characters 4 to 6 go and the name begins at 4.
            data->DeleteChars(start, data->CursorPos - start);
            data->InsertChars(data->CursorPos, candidates[(size_t)chosen].c_str());
            listOpen = false;
            chosen = highlighted = -1;
        }
        break;
    case ImGuiInputTextFlags_CallbackCompletion: UpdateCandidates(data); break;
    case ImGuiInputTextFlags_CallbackHistory:
        if (listOpen && !candidates.empty())
        {
            const int32_t n = (int32_t)candidates.size();
            // Both directions wrap. With 3 names, Down from 2 gives 0 and Up from 0 gives (0 + 3 -
            // 1) % 3 = 2; adding n keeps the left side from going negative.
            highlighted = data->EventKey == ImGuiKey_DownArrow ? (highlighted + 1) % n : (highlighted + n - 1) % n;
            scrollToHighlighted = true;
        }
        else if (!history.empty())
        {
            const int32_t n = (int32_t)history.size();
            // The first press recalls the newest line, whichever arrow it was. After that Up goes
            // to older lines and wraps from the oldest to the newest.
            if (historyPos == -1)
                historyPos = n - 1;
            else if (data->EventKey == ImGuiKey_DownArrow)
                historyPos = (historyPos + 1) % n;
            else
                historyPos = (historyPos + n - 1) % n;
            data->DeleteChars(0, data->BufTextLen);
            data->InsertChars(0, history[(size_t)historyPos].c_str());
        }
        break;
    default: break;
    }
    return 0;
}

// The list is a window of its own, so it is drawn after the console's End, at the place Render
// measured under the field. The result tells whether it has the focus, which keeps it open while
// it is being clicked.
bool LFLogWindow::DrawCompletionPopup()
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::SetNextWindowPos(popupPos);
    ImGui::SetNextWindowSize(popupSize);
    ImGui::Begin("input_popup", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_HorizontalScrollbar);
    for (int32_t i = 0; i < (int32_t)candidates.size(); ++i)
    {
        const bool on = i == highlighted;
        if (on) ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(255, 0, 0, 255));
        // A builtin, a variable and a script may share a name, and equal labels would share one
        // ImGui id; the index keeps the rows apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(candidates[(size_t)i].c_str(), on)) chosen = i;
        ImGui::PopID();
        if (on)
        {
            ImGui::PopStyleColor();
            if (scrollToHighlighted)
            {
                ImGui::SetScrollHereY(0.5f);
                scrollToHighlighted = false;
            }
        }
    }
    // This asks about the current window, so it has to come before End.
    const bool focused = ImGui::IsWindowFocused();
    ImGui::End();
    ImGui::PopStyleVar();
    return focused;
}

void LFLogWindow::Render()
{
    PlaceNextWindow();
    ImGui::Begin("console", &open);
    const bool collapsed = ImGui::IsWindowCollapsed();
    if (!collapsed)
    {
        // The text is copied out under the text mutex: printing threads wait only
        // for the copy, never for the drawing.
        text.resize((size_t)DebugOverlay_LogLength() + 1);
        DebugOverlay_LogCopy(text.data(), (int32_t)text.size());
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::BeginChild("scrolling", ImVec2(0, -(style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing())), false,
                          ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        // The end is found from the terminator and not from the buffer's size, so no bytes behind
        // it are drawn.
        ImGui::TextUnformatted(text.data(), text.data() + strlen(text.data()));
        ImGui::PopStyleVar();
        if (scrollToBottom && (commandRan || ImGui::GetScrollY() >= ImGui::GetScrollMaxY()))
            ImGui::SetScrollHereY(1.0f);
        commandRan = false;
        ImGui::EndChild();
        ImGui::Separator();
        if (ImGui::IsWindowAppearing() || reclaimFocus)
        {
            ImGui::SetKeyboardFocusHere();
            reclaimFocus = false;
        }
        // A negative width leaves that much room at the right edge, here for the two buttons: 96
        // units at a horizontal spacing of 8.
        ImGui::PushItemWidth(-12 * style.ItemSpacing.x);
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (listOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        if (ImGui::InputText("##Console", input, sizeof input, flags, MyCallback, this))
        {
            // With the list open, Enter accepts the highlighted name and does not run the line; a
            // second Enter then submits it.
            if (listOpen)
                chosen = highlighted;
            else
                Submit();
        }
        // Enter or a click on the list takes the keyboard from the field, and its callback runs
        // only while it is active. Focusing it again lets the callback insert the chosen name.
        if (chosen != -1) ImGui::SetKeyboardFocusHere(-1);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        popupPos = ImVec2(min.x, max.y);
        popupSize = ImVec2(max.x - min.x - 60, 4 * ImGui::GetFrameHeightWithSpacing());
        // Typing goes to the command line whenever the window has the focus and nothing else is in
        // use. The frame of a mouse click is left out so that the click can reach the buttons or
        // the log.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0))
        {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
            {
                listOpen = false;
                chosen = highlighted = -1;
                input[0] = 0;
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (ImGui::Button("Clear")) DebugOverlay_LogClear();
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    }
    // The collapsed state and the focus are those of the current window, so both are read before
    // End.
    StoreCollapsedFlag();
    const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    ImGui::End();
    if (listOpen && !collapsed)
    {
        const bool listFocused = DrawCompletionPopup();
        if (!focused && !listFocused) listOpen = false;
    }
}
} // namespace

// The class is local to this file; the overlay's window list knows it only through the base class.
LFDebugWindow* DebugOverlay_NewLogWindow() { return new LFLogWindow(); }
