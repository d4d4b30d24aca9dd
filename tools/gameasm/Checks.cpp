// The assembler's checks against the runner's verifier and builtins (see the header).
#include "Checks.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Runner/Runner_Main.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace gameasm
{

namespace
{
struct BuiltinInfo
{
    int position = -1, argc = -1;
};

// The registry as a start of the runner fills it. The assembler reads it without
// a running game: when nothing is registered it registers the builtins, copies
// them and frees them again, so the process is left as it was found. A registry
// that is already filled (a test that runs games) is read as it stands, with the
// builtins its embedder added.
// A start registers the camera builtins before the families.
void RegisterAsAStartDoes()
{
    InitCameraFunctions();
    Runner_RegisterBuiltins();
}

std::map<std::string, BuiltinInfo> Builtins()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const bool empty = Function_Count() == 0;
    if (empty) RegisterAsAStartDoes();
    std::map<std::string, BuiltinInfo> table;
    for (int32_t i = 0; i < Function_Count(); ++i)
    {
        const char* name = nullptr;
        int32_t argc = -1;
        Function_GetInfo(i, &name, nullptr, &argc);
        // A later registration of a name wins lookups.
        if (name) table[name] = {i, argc};
    }
    if (empty) Function_FreeAll();
    return table;
}
} // namespace

bool Check_FindBuiltin(const std::string& name, int* position, int* argc)
{
    static thread_local std::map<std::string, BuiltinInfo> cache;
    static thread_local int32_t cachedCount = -1;
    static thread_local void (*cachedEmbedder)() = nullptr;
    // The live registry can grow (a test adds its builtins), and an embedder's
    // builtins can change between runs: read again on either change.
    if (cache.empty() || Function_Count() != cachedCount || g_RunnerEmbedderBuiltins != cachedEmbedder)
    {
        cache = Builtins();
        cachedCount = Function_Count();
        cachedEmbedder = g_RunnerEmbedderBuiltins;
    }
    auto it = cache.find(name);
    if (it == cache.end()) return false;
    if (position) *position = it->second.position;
    if (argc) *argc = it->second.argc;
    return true;
}

namespace
{
// The builtins whose registered count is not the only one they take: they read
// optional arguments past it, or need fewer (a registered count is the
// registry's record, not every builtin's own rule). min..max as they take them.
struct ArgumentRange
{
    const char* name;
    int min, max;
};
constexpr int kAny = 65535;
const ArgumentRange kRanges[] = {
    {"angle_difference", 1, 2},
    {"array_set_2D", 3, 4},
    {"array_set_2D_post", 3, 4},
    {"array_set_2D_pre", 3, 4},
    {"audio_emitter_gain", 2, 3},
    {"audio_free_play_queue", 0, 1},
    {"audio_get_listener_info", 0, 1},
    {"audio_group_set_gain", 2, 3},
    {"audio_play_in_sync_group", 2, 4},
    {"audio_sound_gain", 2, 3},
    {"camera_create_view", 4, 10},
    {"device_mouse_dbclick_enable", 0, 1},
    {"display_reset", 1, 2},
    {"draw_roundrect_color_ext", 7, 9},
    {"draw_roundrect_colour_ext", 7, 9},
    {"draw_roundrect_ext", 5, 7},
    {"draw_skeleton_instance", 4, 11},
    {"ds_map_create", 0, 1},
    {"flexpanel_node_style_set_margin", 3, 4},
    {"flexpanel_node_style_set_padding", 3, 4},
    {"font_enable_effects", 2, 3},
    {"game_get_speed", 1, 2},
    {"gif_add_surface", 3, 6},
    {"gpu_get_tex_max_aniso", 0, 1},
    {"gpu_get_tex_max_aniso_ext", 1, 2},
    {"gpu_set_blendequation_sepalpha", 1, 2},
    {"instance_activate_all", 0, 1},
    {"instance_activate_object", 1, 2},
    {"instance_activate_region", 5, 6},
    {"instance_deactivate_all", 1, 2},
    {"instance_deactivate_object", 1, 2},
    {"instance_deactivate_region", 6, 7},
    {"instance_position_list", 4, 5},
    {"json_parse", 1, 3},
    {"layer_create", 1, kAny},
    {"matrix_stack_push", 0, 1},
    {"matrix_transform_vertex", 4, 6},
    {"move_and_collide", 3, 8},
    {"mp_grid_to_ds_grid", 1, 2},
    {"network_send_broadcast", 3, 4},
    {"os_is_network_connected", 0, 1},
    {"physics_raycast", 5, 7},
    {"place_empty", 2, 3},
    {"random_set_seed", 0, kAny},
    {"rollback_create_game", 1, 3},
    {"rollback_define_mock_input", 1, 2},
    {"rollback_define_player", 1, 2},
    {"rollback_get_info", 0, 1},
    {"rollback_get_input", 0, 1},
    {"rollback_join_game", 0, 1},
    {"rollback_leave_game", 0, 1},
    {"rollback_start_game", 0, 1},
    {"rollback_sync_on_frame", 0, 1},
    {"rollback_use_player_prefs", 0, 1},
    {"shader_reset", 0, 1},
    {"skeleton_animation_clear", 1, 3},
    {"skeleton_animation_set", 1, 2},
    {"skeleton_animation_set_ext", 2, 3},
    {"skeleton_attachment_get", 1, 2},
    {"skeleton_skin_get", 0, 2},
    {"skeleton_skin_set", 1, 2},
    {"string_trim", 1, 2},
    {"string_trim_end", 1, 2},
    {"string_trim_start", 1, 2},
    {"zip_add_file", 3, 4},
};
} // namespace

bool Check_BuiltinArgumentCount(const std::string& name, int argc, std::string* takes)
{
    int registered = -1;
    // The interpreter's own hooks (@@...@@) take what the compiler gives them.
    if (name.rfind("@@", 0) == 0 || !Check_FindBuiltin(name, nullptr, &registered) || registered < 0) return true;
    int min = registered, max = registered;
    for (const ArgumentRange& r : kRanges)
        if (name == r.name) min = r.min, max = r.max;
    if (argc >= min && argc <= max) return true;
    auto count = [](int n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    if (takes)
        *takes = min == max ? count(min) : max == kAny ? std::to_string(min) + " or more arguments"
                                                       : std::to_string(min) + " to " + count(max);
    return false;
}

std::string Check_Verify(const CBytecode& code, const std::vector<uint32_t>& starts)
{
    // The words as the runner holds them once the archive is loaded: branches and
    // label offsets resolved, functions by their builtin position (the verifier
    // follows @@try_hook@@ and @@throw@@ by it), variables with their access bits.
    std::vector<uint32_t> words;
    words.reserve(code.Size() / 4);
    for (const CBytecode::Instruction& ins : code.Instructions())
    {
        uint32_t w = ins.word;
        uint64_t operand = 0;
        int size = 0;
        switch (ins.kind)
        {
        case CBytecode::Kind::Raw:
        case CBytecode::Kind::Plain: break;
        case CBytecode::Kind::Imm32:
        case CBytecode::Kind::String: // its index does not matter to the verifier
            operand = ins.value;
            size = 4;
            break;
        case CBytecode::Kind::Imm64:
            operand = ins.value;
            size = 8;
            break;
        case CBytecode::Kind::Variable:
            operand = ins.value;
            size = 4;
            break;
        case CBytecode::Kind::Function:
        {
            int position = -1;
            operand = Check_FindBuiltin(ins.name, &position, nullptr) ? (uint32_t)position : 0x7FFFFFFFu;
            size = 4;
            break;
        }
        case CBytecode::Kind::LabelPos:
            operand = (uint32_t)code.LabelOffset(ins.label);
            size = 4;
            break;
        case CBytecode::Kind::Branch:
        {
            const int64_t delta = (code.LabelOffset(ins.label) - (int64_t)ins.offset) / 4;
            w = (w & ~0x007FFFFFu) | ((uint32_t)delta & 0x007FFFFFu);
            break;
        }
        }
        if (size) w |= WORD_OPERAND_BIT;
        words.push_back(w);
        if (size >= 4) words.push_back((uint32_t)operand);
        if (size == 8) words.push_back((uint32_t)(operand >> 32));
    }
    std::vector<int32_t> entries(starts.begin(), starts.end());
    VMVerifyResult r;
    // The verifier knows @@throw@@ and @@try_hook@@ by their registry entries:
    // without a running game they are registered for the walk and freed after it.
    bool accepted;
    {
        static std::mutex lock;
        std::lock_guard<std::mutex> hold(lock);
        const bool empty = Function_Count() == 0;
        if (empty) RegisterAsAStartDoes();
        accepted = VM_Verify(words.data(), (int32_t)words.size() * 4, entries.data(), (int32_t)entries.size(), &r, true);
        if (empty) Function_FreeAll();
    }
    if (accepted) return "";
    std::string where;
    for (const CBytecode::Instruction& ins : code.Instructions())
        if ((int32_t)ins.offset <= r.offset) where = ins.where;
    return (where.empty() ? "" : where + ": ") + Check_NameLines(code, r.reason, where);
}

std::string Check_NameLines(const CBytecode& code, const std::string& reason, const std::string& where)
{
    // The verifier knows byte offsets; the source its instructions came from
    // knows their lines: "offset 60" becomes "line 646" (the file named when it is
    // another one than the refused instruction's).
    std::map<uint32_t, std::string> lineAt;
    for (const CBytecode::Instruction& ins : code.Instructions())
        if (!ins.where.empty()) lineAt.emplace(ins.offset, ins.where);
    const size_t colon = where.rfind(':');
    const std::string file = colon == std::string::npos ? "" : where.substr(0, colon + 1);
    std::string out;
    size_t at = 0;
    for (size_t found; (found = reason.find("offset ", at)) != std::string::npos;)
    {
        size_t end = found + 7;
        while (end < reason.size() && isdigit((unsigned char)reason[end])) ++end;
        out.append(reason, at, found - at);
        auto line = end > found + 7 ? lineAt.find((uint32_t)strtoul(reason.c_str() + found + 7, nullptr, 10))
                                    : lineAt.end();
        if (line == lineAt.end())
            out.append(reason, found, end - found);
        else if (!file.empty() && line->second.compare(0, file.size(), file) == 0)
            out += "line " + line->second.substr(file.size());
        else
            out += line->second;
        at = end;
    }
    return out + reason.substr(at);
}

} // namespace gameasm
