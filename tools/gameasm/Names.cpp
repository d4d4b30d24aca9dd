// The names gameasm reads in place of numbers (see the header).
#include "Names.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Object/Event_Main.h"
#include "Files/TimeSource/TimeSource_Main.h"

#include <map>

namespace gameasm
{

namespace
{
// Builds the list one family at a time and keeps that order, because Names_Constants hands it out
// as it stands and Names_EventSubtypes filters it by the vk_ prefix. Several names may share a
// number (vk_enter and vk_return are both 13, bm_add and bm_zero both 1), so a number cannot be
// turned back into one name. A name itself must occur once, since the map in Names_Constant holds
// a single value for it.
std::vector<std::pair<std::string, int64_t>> MakeConstants()
{
    std::vector<std::pair<std::string, int64_t>> c = {
        // Keys: the virtual-key codes of key events and keyboard_check; a letter
        // or digit key is its upper-case character's code (ord("A") = 65).
        {"vk_nokey", 0}, {"vk_anykey", 1}, {"vk_backspace", 8}, {"vk_tab", 9}, {"vk_enter", 13},
        {"vk_return", 13}, {"vk_shift", 16}, {"vk_control", 17}, {"vk_alt", 18}, {"vk_pause", 19},
        {"vk_escape", 27}, {"vk_space", 32}, {"vk_pageup", 33}, {"vk_pagedown", 34}, {"vk_end", 35},
        {"vk_home", 36}, {"vk_left", 37}, {"vk_up", 38}, {"vk_right", 39}, {"vk_down", 40},
        {"vk_printscreen", 44}, {"vk_insert", 45}, {"vk_delete", 46}};
    // Gives 96 for vk_numpad0 up to 105 for vk_numpad9, which ends just below vk_multiply at 106.
    for (int i = 0; i <= 9; i++) c.push_back({"vk_numpad" + std::to_string(i), 96 + i});
    // The codes have a hole at 108, between vk_add and vk_subtract, so they are written out rather
    // than counted up.
    c.insert(c.end(), {{"vk_multiply", 106}, {"vk_add", 107}, {"vk_subtract", 109}, {"vk_decimal", 110},
                       {"vk_divide", 111}});
    // Counts from 1 because the names do: vk_f1 is 111 + 1 = 112 and vk_f12 is 123. The base 111
    // is itself taken by vk_divide.
    for (int i = 1; i <= 12; i++) c.push_back({"vk_f" + std::to_string(i), 111 + i});
    c.insert(c.end(), {{"vk_lshift", 160}, {"vk_rshift", 161}, {"vk_lcontrol", 162}, {"vk_rcontrol", 163},
                       {"vk_lalt", 164}, {"vk_ralt", 165}});
    // Colours: 0xBBGGRR.
    c.insert(c.end(), {{"c_aqua", 0xFFFF00}, {"c_black", 0x000000}, {"c_blue", 0xFF0000}, {"c_dkgray", 0x404040},
                       {"c_dkgrey", 0x404040}, {"c_fuchsia", 0xFF00FF}, {"c_gray", 0x808080}, {"c_grey", 0x808080},
                       {"c_green", 0x008000}, {"c_lime", 0x00FF00}, {"c_ltgray", 0xC0C0C0}, {"c_ltgrey", 0xC0C0C0},
                       {"c_maroon", 0x000080}, {"c_navy", 0x800000}, {"c_olive", 0x008080}, {"c_orange", 0x40A0FF},
                       {"c_purple", 0x800080}, {"c_red", 0x0000FF}, {"c_silver", 0xC0C0C0}, {"c_teal", 0x808000},
                       {"c_white", 0xFFFFFF}, {"c_yellow", 0x00FFFF}});
    // Text alignment.
    c.insert(c.end(), {{"fa_left", 0}, {"fa_center", 1}, {"fa_right", 2}, {"fa_top", 0}, {"fa_middle", 1},
                       {"fa_bottom", 2}});
    // Blend modes (gpu_set_blendmode) and blend factors (gpu_set_blendmode_ext).
    c.insert(c.end(), {{"bm_normal", 0}, {"bm_add", 1}, {"bm_max", 2}, {"bm_subtract", 3}, {"bm_zero", 1},
                       {"bm_one", 2}, {"bm_src_colour", 3}, {"bm_inv_src_colour", 4}, {"bm_src_alpha", 5},
                       {"bm_inv_src_alpha", 6}, {"bm_dest_alpha", 7}, {"bm_inv_dest_alpha", 8},
                       {"bm_dest_colour", 9}, {"bm_inv_dest_colour", 10}, {"bm_src_alpha_sat", 11}});
    // Primitive kinds (draw_primitive_begin, vertex_submit).
    c.insert(c.end(), {{"pr_pointlist", 1}, {"pr_linelist", 2}, {"pr_linestrip", 3}, {"pr_trianglelist", 4},
                       {"pr_trianglestrip", 5}, {"pr_trianglefan", 6}});
    // Event types and subtypes (event_perform, event_user's numbers).
    c.insert(c.end(), {{"ev_create", 0}, {"ev_destroy", 1}, {"ev_alarm", 2}, {"ev_step", 3}, {"ev_collision", 4},
                       {"ev_keyboard", 5}, {"ev_mouse", 6}, {"ev_other", 7}, {"ev_draw", 8}, {"ev_keypress", 9},
                       {"ev_keyrelease", 10}, {"ev_cleanup", 12}, {"ev_gesture", 13}, {"ev_pre_create", 14},
                       {"ev_step_normal", 0}, {"ev_step_begin", 1}, {"ev_step_end", 2}, {"ev_draw_begin", 72},
                       {"ev_draw_end", 73}, {"ev_gui", 64}, {"ev_gui_begin", 74}, {"ev_gui_end", 75},
                       {"ev_draw_pre", 76}, {"ev_draw_post", 77}, {"ev_outside", 0}, {"ev_boundary", 1},
                       {"ev_game_start", 2}, {"ev_game_end", 3}, {"ev_room_start", 4}, {"ev_room_end", 5},
                       {"ev_animation_end", 7}, {"ev_end_of_path", 8}});
    // ev_user0 is 10 and ev_user15 is 25, so the user events follow on after the fixed numbers 0
    // to 8 listed above for the other events.
    for (int i = 0; i <= 15; i++) c.push_back({"ev_user" + std::to_string(i), 10 + i});
    // Game controllers: the script codes the runner maps to each controller's
    // buttons and axes (Gamepad_MapButtonCode, Gamepad_MapAxisCode), from 0x8001.
    const char* const pad[] = {"gp_face1",    "gp_face2",     "gp_face3",      "gp_face4",      "gp_shoulderl",
                               "gp_shoulderr", "gp_shoulderlb", "gp_shoulderrb", "gp_select",     "gp_start",
                               "gp_stickl",   "gp_stickr",    "gp_padu",       "gp_padd",       "gp_padl",
                               "gp_padr",     "gp_axislh",    "gp_axislv",     "gp_axisrh",     "gp_axisrv"};
    // The position in pad decides the code: gp_face1 gets 0x8001 and the twentieth name,
    // gp_axisrv, gets 0x8014. A name inserted in the middle would move the code of each one after
    // it, and the bound 20 has to be kept equal to the array's length.
    for (int i = 0; i < 20; i++) c.push_back({pad[i], 0x8001 + i});
    // Mouse buttons (device 0's buttons 1..5; 0 none held, -1 any).
    c.insert(c.end(), {{"mb_any", -1}, {"mb_none", 0}, {"mb_left", 1}, {"mb_right", 2}, {"mb_middle", 3},
                       {"mb_side1", 4}, {"mb_side2", 5}});
    // Time sources: the two built-in roots, the units, the expiry types, the states.
    c.insert(c.end(), {{"time_source_global", 0}, {"time_source_game", 1},
                       {"time_source_units_seconds", TIMESOURCE_SECONDS}, {"time_source_units_frames", TIMESOURCE_FRAMES},
                       {"time_source_expire_nearest", 0}, {"time_source_expire_after", 1},
                       {"time_source_state_initial", TIMESOURCE_INITIAL}, {"time_source_state_active", TIMESOURCE_ACTIVE},
                       {"time_source_state_paused", TIMESOURCE_PAUSED}, {"time_source_state_stopped", TIMESOURCE_STOPPED}});
    // Audio falloff models (audio_falloff_set_model), 0..8.
    const char* const falloff[] = {"audio_falloff_none",
                                   "audio_falloff_inverse_distance",
                                   "audio_falloff_inverse_distance_clamped",
                                   "audio_falloff_linear_distance",
                                   "audio_falloff_linear_distance_clamped",
                                   "audio_falloff_exponent_distance",
                                   "audio_falloff_exponent_distance_clamped",
                                   "audio_falloff_inverse_distance_scaled",
                                   "audio_falloff_exponent_distance_scaled"};
    // The array index is the value, from audio_falloff_none at 0 to
    // audio_falloff_exponent_distance_scaled at 8, so the order of the names must not change.
    for (int i = 0; i < 9; i++) c.push_back({falloff[i], i});
    // Particles: the type shapes (the shape textures' order), the emitter regions
    // and distributions.
    const char* const shapes[] = {"pixel", "disk",  "square", "line",      "star",  "circle", "ring",
                                  "sphere", "flare", "spark",  "explosion", "cloud", "smoke",  "snow"};
    // Here too the index is the value: pt_shape_pixel is 0 and pt_shape_snow is 13. The prefix is
    // made a std::string first because two character pointers cannot be joined with +.
    for (int i = 0; i < 14; i++) c.push_back({std::string("pt_shape_") + shapes[i], i});
    c.insert(c.end(), {{"ps_shape_rectangle", 0}, {"ps_shape_ellipse", 1}, {"ps_shape_diamond", 2},
                       {"ps_shape_line", 3}, {"ps_distr_linear", 0}, {"ps_distr_gaussian", 1},
                       {"ps_distr_invgaussian", 2}});
    // Buffers: kinds, data types, seek bases.
    c.insert(c.end(), {{"buffer_fixed", eBuffer_Fixed}, {"buffer_grow", eBuffer_Grow}, {"buffer_wrap", eBuffer_Wrap},
                       {"buffer_fast", eBuffer_Fast}, {"buffer_vbuffer", eBuffer_VBuffer}, {"buffer_u8", eBuffer_U8},
                       {"buffer_s8", eBuffer_S8}, {"buffer_u16", eBuffer_U16}, {"buffer_s16", eBuffer_S16},
                       {"buffer_u32", eBuffer_U32}, {"buffer_s32", eBuffer_S32}, {"buffer_f16", eBuffer_F16},
                       {"buffer_f32", eBuffer_F32}, {"buffer_f64", eBuffer_F64}, {"buffer_bool", eBuffer_Bool},
                       {"buffer_string", eBuffer_String}, {"buffer_u64", eBuffer_U64}, {"buffer_text", eBuffer_Text},
                       {"buffer_seek_start", eBuffer_SeekStart}, {"buffer_seek_relative", eBuffer_SeekRelative},
                       {"buffer_seek_end", eBuffer_SeekEnd}});
    // Data-structure types (ds_exists).
    c.insert(c.end(), {{"ds_type_map", 1}, {"ds_type_list", 2}, {"ds_type_stack", 3}, {"ds_type_queue", 4},
                       {"ds_type_grid", 5}, {"ds_type_priority", 6}});
    // Asset kinds (asset_get_type, the tags' kinds).
    c.insert(c.end(), {{"asset_unknown", -1}, {"asset_object", 0}, {"asset_sprite", 1}, {"asset_sound", 2},
                       {"asset_room", 3}, {"asset_path", 4}, {"asset_script", 5}, {"asset_font", 6},
                       {"asset_timeline", 7}, {"asset_shader", 8}, {"asset_sequence", 9},
                       {"asset_animationcurve", 10}, {"asset_particlesystem", 11}, {"asset_tiles", 13}});
    // The instance keywords as values.
    c.insert(c.end(), {{"self", -1}, {"other", -2}, {"all", -3}, {"noone", -4}});
    return c;
}

// Turns a display name of the runner into the form the source text uses. Each space or dash
// becomes its own underscore and runs are not merged, so "A - B" would give a___b. The cast to
// unsigned char is needed because tolower is undefined for negative values, which a plain char
// above 127 can have.
std::string NameOf(const char* display)
{
    std::string n;
    for (const char* p = display; *p; p++)
        n += (*p == ' ' || *p == '-') ? '_' : (char)tolower((unsigned char)*p);
    return n;
}
} // namespace

// The list is built on the first call and then lives until the program ends, so callers may keep
// the reference and iterators into it. It is const and never changes after that.
const std::vector<std::pair<std::string, int64_t>>& Names_Constants()
{
    static const std::vector<std::pair<std::string, int64_t>> c = MakeConstants();
    return c;
}

// Looks the name up exactly, with upper and lower case distinct. *value is written only on
// success, and it can be negative (noone is -4), so a false return is the only sign of an unknown
// name.
bool Names_Constant(const std::string& name, int64_t* value)
{
    // The map is filled once from the list, so that lookups do not scan it. Taking begin and end
    // from two calls works only because Names_Constants returns a reference to the same vector
    // each time; returning by value would pair iterators of two different vectors.
    static const std::map<std::string, int64_t> m(Names_Constants().begin(), Names_Constants().end());
    auto it = m.find(name);
    if (it == m.end()) return false;
    *value = it->second;
    return true;
}

// Expects exactly one bit. Zero or a combination such as kNameInCode matches no case and gives
// "name"; Names_KindsText takes a combination apart first. The texts are literals, so the caller
// has nothing to free.
const char* Names_KindText(uint32_t kind)
{
    switch (kind)
    {
    case kNameObject: return "object";
    case kNameSprite: return "sprite";
    case kNameRoom: return "room";
    case kNameFont: return "font";
    case kNameTileset: return "tileset";
    case kNamePath: return "path";
    case kNameScript: return "script";
    case kNameSound: return "sound";
    case kNameAudioGroup: return "audio group";
    case kNameShader: return "shader";
    case kNameParticleSystem: return "particle system";
    case kNameEmitter: return "particle emitter";
    case kNameTimeline: return "time line";
    case kNameSequence: return "sequence";
    case kNameAnimCurve: return "animation curve";
    case kNameConstant: return "constant";
    default: return "name";
    }
}

// Collects the words of the set bits, then joins them with commas and a final "or". Object, sprite
// and constant together give "object, sprite or constant": the second part is preceded by a comma,
// and the third, where i + 1 equals the count, by "or". A single kind stands alone and 0 gives an
// empty string.
std::string Names_KindsText(uint32_t kinds)
{
    std::vector<std::string> parts;
    // Visits the bits from kNameObject up to kNameConstant, which fixes the order of the words.
    // kNameConstant has to stay the highest kind, as a bit above it would not be reached. The test
    // of bit itself ends the loop if a shift ever pushes the bit out of the 32.
    for (uint32_t bit = 1; bit && bit <= kNameConstant; bit <<= 1)
        if (kinds & bit) parts.push_back(Names_KindText(bit));
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
    return out;
}

// The table is indexed by the asset kind number, so its order is that of the asset_* constants and
// not that of the NameKind bits. Number 12 has no kind and holds 0 to keep kNameTileset at 13.
uint32_t Names_KindOfAsset(int64_t assetKind)
{
    static const uint32_t kinds[] = {kNameObject, kNameSprite,   kNameSound,    kNameRoom,
                                     kNamePath,   kNameScript,   kNameFont,     kNameTimeline,
                                     kNameShader, kNameSequence, kNameAnimCurve, kNameParticleSystem,
                                     0,           kNameTileset};
    // The range is tested before the table is read, so asset_unknown (-1) and numbers from 14 up
    // give 0, the same answer as for the hole at 12.
    return assetKind >= 0 && assetKind < 14 ? kinds[assetKind] : 0;
}

// Searches the short table in order, with case distinct, and leaves *type alone when nothing
// matches. Both other and async give 7: the asynchronous events are subtypes of the same type,
// told apart by their numbers from 60 up. No name gives 11.
bool Names_EventType(const std::string& name, uint32_t* type)
{
    static const std::pair<const char*, uint32_t> names[] = {
        {"create", 0},   {"destroy", 1},     {"alarm", 2},    {"step", 3},    {"collision", 4},
        {"keyboard", 5}, {"mouse", 6},       {"other", 7},    {"async", 7},   {"draw", 8},
        {"keypress", 9}, {"keyrelease", 10}, {"cleanup", 12}, {"gesture", 13}, {"precreate", 14}};
    for (const auto& [n, v] : names)
        if (name == n)
        {
            *type = v;
            return true;
        }
    return false;
}

// Makes a new list on each call. Types without a case here, such as create (0), alarm (2) and
// collision (4), have no named subtypes and give an empty list, so Names_EventSubtype returns
// false for them whatever the name.
std::vector<std::pair<std::string, uint32_t>> Names_EventSubtypes(uint32_t type)
{
    std::vector<std::pair<std::string, uint32_t>> out;
    switch (type)
    {
    // These numbers repeat those of ev_step_normal, ev_step_begin and ev_step_end in
    // MakeConstants, as the draw case below repeats the ev_gui and ev_draw_* ones; a change in one
    // place needs the same in the other.
    case 3: out = {{"normal", 0}, {"begin", 1}, {"end", 2}}; break;
    case 8:
        out = {{"normal", 0}, {"gui", 64}, {"begin", 72}, {"end", 73},
               {"gui_begin", 74}, {"gui_end", 75}, {"pre", 76}, {"post", 77}};
        break;
    case 5:
    case 9:
    case 10:
        // The three key event types share one set of names, taken from the constants with the
        // prefix kept, so the subtype is written vk_enter and not enter. rfind with position 0 can
        // match only at the start of the name, which makes it a prefix test.
        for (const auto& [name, value] : Names_Constants())
            if (name.rfind("vk_", 0) == 0) out.push_back({name, (uint32_t)value});
        break;
    case 6:
        // The runner is asked about each number in turn, and numbers it answers with "<unknown>"
        // are left out. The bound 61 is included, so a mouse event numbered higher would need it
        // raised.
        for (int32_t n = 0; n <= 61; n++)
            if (std::string d = Event_GetMouseEventName(n); d != "<unknown>") out.push_back({NameOf(d.c_str()), (uint32_t)n});
        break;
    case 7:
        // Type 7 is put together from two tables of the runner: numbers below 60 come from the
        // other events and 60 to 99 from the asynchronous ones. Should both yield the same name,
        // Names_EventSubtype would find the lower number, as it stops at the first match.
        for (int32_t n = 0; n < 60; n++)
            if (std::string d = Event_GetOtherEventName(n); d != "<unknown>") out.push_back({NameOf(d.c_str()), (uint32_t)n});
        for (int32_t n = 60; n < 100; n++)
            if (std::string d = Event_GetAsyncName(n); d != "<unknown>") out.push_back({NameOf(d.c_str()), (uint32_t)n});
        break;
    default: break;
    }
    return out;
}

// Builds the type's list and scans it, so each lookup costs a full rebuild; for key events that is
// a walk over all the constants. *subtype is set only when a name matches.
bool Names_EventSubtype(uint32_t type, const std::string& name, uint32_t* subtype)
{
    for (const auto& [n, v] : Names_EventSubtypes(type))
        if (n == name)
        {
            *subtype = v;
            return true;
        }
    return false;
}

} // namespace gameasm
