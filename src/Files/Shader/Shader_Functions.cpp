// The shader builtins: selecting a shader, its uniform and sampler lookups, the
// uniform setters, and the texture stages. Every uniform setter flushes the
// batch and applies a pending shader first, so its values reach the program of
// the shader set last. Texture values are page indices or page entries the
// runner issued; any other number is refused, never read as an address.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{
// Turns script calls into work on the shader table and the device. The lookups resolve a script's
// shader reference to a CShader, while the uniform setters take a handle from an earlier lookup,
// copy the script's numbers into a plain array and pass it to the matching Shader_SetUniform
// function. Such a handle indexes the uniform table of the program that is current at the call, so
// it has to come from the shader the script selects. The calls share g_Shaders, whose dirty flag
// says that the pending shader still awaits Shader_Apply.
constexpr uint32_t kShaderRef = 0x1000008, kBufferRef = 0x8000001;

// The handle of a lookup: the range message for anything outside the table; an
// empty slot gives null without one.
CShader* ShaderArg(RValue* args, int32_t argc, int32_t i)
{
    if (i >= argc) return nullptr;
    const int32_t index = Arg_GetRefInRange(args, i, kShaderRef, g_Shaders.count, nullptr, false, false);
    return Shader_Get(index);
}

// Vertices already batched must be drawn with the uniform values they were queued under, so the
// flush comes before the upload. Applying a dirty selection then makes the pending shader current,
// which the setters need to resolve a handle.
void Preamble()
{
    GR_Batch_Flush();
    if (g_Shaders.dirty) Shader_Apply();
}

// Argument 0 is the uniform handle, so value k sits in argument k + 1 and a missing one reads as
// 0: a handle followed by 0.5 and 2 gives {0.5, 2, 0, 0}. Values after the fourth are ignored.
void Numbers(RValue* args, int32_t argc, double out[4])
{
    for (int32_t k = 0; k < 4; ++k)
        out[k] = k + 1 < argc ? VXGR(args, k + 1) : 0;
}

// Argument 1 as an array with elements, else the builtin's message.
RefArray* ArrayArg(RValue* args, int32_t argc, int32_t minimum)
{
    if (argc < 2 || RValue_Kind(args[1]) != RVK_Array || !args[1].pArr)
    {
        VM_Error("Illegal argument type");
        return nullptr;
    }
    RefArray* a = args[1].pArr;
    // The minimum is 1 for plain values and 16 for matrices, so a caller that gets an array back
    // has at least one element to upload.
    if (a->length < minimum || !a->items)
    {
        VM_Error("Illegal array count");
        return nullptr;
    }
    return a;
}

void F_shader_set(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A call without arguments acts like index -1 and deselects. Shader_Set does the range check
    // and applies the change at once.
    Shader_Set(argc >= 1 ? Arg_GetRefIndex(args, 0, kShaderRef, true) : -1);
}

void F_shader_get_name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CShader* s = ShaderArg(args, argc, 0)) RValue_SetString(&r, s->name ? s->name : "");
}

// Goes back to no shader. The dirty flag is set only if a shader is current: one that was pending
// but not yet applied leaves nothing to undo on the device.
void F_shader_reset(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GR_Batch_Flush();
    if (g_Shaders.pending)
    {
        g_Shaders.pending = nullptr;
        g_Shaders.dirty = g_Shaders.current != nullptr;
    }
    if (g_Shaders.dirty) Shader_Apply();
}

// Searches the table for the pending shader, not the current one, so a script sees its latest
// selection even before Shader_Apply has run. The result is a reference to the slot, or the plain
// number -1 when nothing is selected.
void F_shader_current(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, -1);
    for (int32_t i = 0; i < g_Shaders.count; ++i)
        if (g_Shaders.pending && g_Shaders.table[i] == g_Shaders.pending)
        {
            RValue_SetRef(r, kShaderRef, i);
            return;
        }
}

// The result is -1 for a missing shader or uniform. The setters drop a negative handle without an
// error, so a script may pass it on.
void F_shader_get_uniform(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    CShader* s = ShaderArg(args, argc, 0);
    if (s && argc >= 2) RValue_SetReal(r, Shader_GetUniformIndex(s, VXGS(args, 1)));
}

// Gives a texture stage, the number texture_set_stage takes first, and not a uniform handle.
void F_shader_get_sampler_index(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    CShader* s = ShaderArg(args, argc, 0);
    if (s && argc >= 2) RValue_SetReal(r, Shader_GetSamplerStage(s, VXGS(args, 1)));
}

// The count passed on is argc - 1, which may exceed the four slots of v. Shader_SetUniformI reads
// no more values than the uniform has components and uploads nothing for a uniform of more than 4.
void F_shader_set_uniform_i(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Preamble();
    if (argc < 1) return;
    double v[4];
    Numbers(args, argc, v);
    Shader_SetUniformI(VXGI32(args, 0), argc - 1, v);
}

void F_shader_set_uniform_f(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Preamble();
    if (argc < 1) return;
    double v[4];
    Numbers(args, argc, v);
    Shader_SetUniformF(VXGI32(args, 0), argc - 1, v);
}

void F_shader_set_uniform_i_array(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Preamble();
    RefArray* a = ArrayArg(args, argc, 1);
    if (!a) return;
    const int32_t n = a->length;
    // Four zeros after the values: a trailing partial element reads them.
    auto* v = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * ((size_t)n + 4));
    if (!v) return;
    for (int32_t k = 0; k < n; ++k)
        v[k] = VXGI32(a->items, k);
    // With 5 values for an array of two 3-component uniforms, the setter uploads 2 elements and
    // reads 6 integers; the sixth is the first of these zeros.
    memset(v + n, 0, sizeof(int32_t) * 4);
    Shader_SetUniformIArray(VXGI32(args, 0), n, v);
    MemMgr_Free(v);
}

void F_shader_set_uniform_f_array(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Preamble();
    RefArray* a = ArrayArg(args, argc, 1);
    if (!a) return;
    const int32_t n = a->length;
    auto* v = (float*)MemMgr_Alloc(sizeof(float) * ((size_t)n + 4));
    if (!v) return;
    for (int32_t k = 0; k < n; ++k)
        v[k] = VXGF(a->items, k);
    memset(v + n, 0, sizeof(float) * 4);
    Shader_SetUniformFArray(VXGI32(args, 0), n, v);
    MemMgr_Free(v);
}

void F_shader_set_uniform_f_buffer(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The arguments are checked before Preamble, so a refused call neither flushes the batch nor
    // applies the pending shader.
    if (argc < 4) return;
    const int32_t index = Arg_GetRefValidated(args, 1, kBufferRef, nullptr, true, false);
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        VM_Error("Illegal Buffer Index %d", index);
        return;
    }
    const int32_t offset = VXGI32(args, 2);
    if (offset < 0)
    {
        VM_Error("Illegal Buffer Offset %d", offset);
        return;
    }
    // The count is in floats, the offset in bytes: offset 8 with count 4 needs 8 + 16 = 24 bytes,
    // so a 24-byte buffer passes and a 23-byte one is refused.
    const int32_t count = VXGI32(args, 3);
    // In 64 bits: offset + 4 x count may not wrap past the check.
    if (count <= 0 || (int64_t)offset + 4 * (int64_t)count > (int64_t)b->Size() || !b->Data())
    {
        VM_Error("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    Preamble();
    auto* v = (float*)MemMgr_Alloc(sizeof(float) * ((size_t)count + 4));
    if (!v) return;
    // The offset may be any byte position, so the floats are copied out rather than read in place,
    // where they could be misaligned. The copy also has room for the trailing zeros.
    memcpy(v, b->Data() + offset, sizeof(float) * (size_t)count);
    memset(v + count, 0, sizeof(float) * 4);
    Shader_SetUniformFArray(VXGI32(args, 0), count, v);
    MemMgr_Free(v);
}

// Takes only a handle: the value is the world matrix at the time of the call, copied out before
// the upload.
void F_shader_set_uniform_matrix(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Preamble();
    if (argc < 1) return;
    Matrix4 world;
    GR_GetMatrix(MATRIX_WORLD, &world);
    Shader_SetUniformMatrix(VXGI32(args, 0), 1, world.m);
}

void F_shader_set_uniform_matrix_array(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Preamble();
    RefArray* a = ArrayArg(args, argc, 16);
    if (!a) return;
    // Rounds down to whole matrices: 40 items give 32 values, so 2 matrices, and the last 8 are
    // dropped. Nothing reads past n, so no zeros are added.
    const int32_t n = a->length / 16 * 16;
    auto* v = (float*)MemMgr_Alloc(sizeof(float) * (size_t)n);
    if (!v) return;
    for (int32_t k = 0; k < n; ++k)
        v[k] = VXGF(a->items, k);
    Shader_SetUniformMatrix(VXGI32(args, 0), n / 16, v);
    MemMgr_Free(v);
}

// A shader counts as compiled while it has no error text; Shader_LoadChunk adds one to a shader
// that failed without a log. An empty slot answers 0.
void F_shader_is_compiled(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    if (CShader* s = ShaderArg(args, argc, 0)) RValue_SetReal(r, s->errorText ? 0 : 1);
}

void F_shaders_are_supported(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, GR_ShadersSupported() ? 1 : 0);
}

// The device texture of a script texture value, made ready when it can be;
// *known is false for a number the runner never issued as a texture.
CTexture* TextureOf(int64_t value, bool* known, int32_t* page)
{
    const TPageEntry* entry = nullptr;
    *page = GR_Texture_PageFromHandle(value, &entry);
    *known = *page >= 0 || value == -1;
    // The value -1 is known but has no page, so it gives null without being an error; a script
    // clears a stage that way.
    if (*page < 0) return nullptr;
    if (!GR_Texture_EnsureLoaded(*page, false, false, true, false)) return nullptr;
    return GR_Texture_GetDeviceTexture(*page);
}

void F_texture_set_stage(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 2) return;
    if (RValue_Kind(args[1]) == RVK_Ref)
    {
        VM_Error("texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
        return;
    }
    const intptr_t value = Arg_GetPtrOrNumber(args, 1);
    bool known = false;
    int32_t page = -1;
    CTexture* t = TextureOf(value, &known, &page);
    if (!known)
    {
        VM_Error("texture_set_stage argument 2 is not a texture");
        return;
    }
    // Queued draws belong to the texture bound until now, so they go out before the stage changes.
    GR_Batch_Flush();
    const int32_t stage = VXGI32(args, 0);
    // -1 clears the stage, and so does a plain page index whose texture could not be had. A page
    // entry in that state fails both tests and leaves the stage as it was.
    if (t)
        Graphics::SetTexture(stage, t);
    else if (value == -1 || page == value)
        Graphics::SetTexture(stage, nullptr);
}

void TexelSize(RValue& r, int32_t argc, RValue* args, bool width)
{
    // The answer stays 1 for -1, for a number that is no texture and for a page without a device
    // texture.
    RValue_SetReal(r, 1);
    if (argc < 1) return;
    const intptr_t value = Arg_GetPtrOrNumber(args, 0);
    if (value == -1) return;
    const TPageEntry* entry = nullptr;
    const int32_t page = GR_Texture_PageFromHandle(value, &entry);
    if (page < 0) return;
    // A page index is read only when its page is ready; an entry's page is made ready.
    CTexturePage* p =
        page == value ? GR_Texture_GetEntry(page) : GR_Texture_Get(page, false, false, true, false);
    if (p && p->texture) RValue_SetReal(r, width ? p->texelWidth : p->texelHeight);
}

void F_texture_get_texel_width(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    TexelSize(r, argc, args, true);
}

void F_texture_get_texel_height(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    TexelSize(r, argc, args, false);
}
} // namespace

// The number after each function is its argument count; -1 marks the two setters that take a
// varying number of values and work from argc.
void InitShaderFunctions()
{
    Function_Add("shader_set", F_shader_set, 1, false);
    Function_Add("shader_get_name", F_shader_get_name, 1, false);
    Function_Add("shader_reset", F_shader_reset, 1, false);
    Function_Add("shader_current", F_shader_current, 0, false);
    Function_Add("shader_get_uniform", F_shader_get_uniform, 2, false);
    Function_Add("shader_get_sampler_index", F_shader_get_sampler_index, 2, false);
    Function_Add("shader_set_uniform_i", F_shader_set_uniform_i, -1, false);
    Function_Add("shader_set_uniform_i_array", F_shader_set_uniform_i_array, 2, false);
    Function_Add("shader_set_uniform_f", F_shader_set_uniform_f, -1, false);
    Function_Add("shader_set_uniform_f_array", F_shader_set_uniform_f_array, 2, false);
    Function_Add("shader_set_uniform_f_buffer", F_shader_set_uniform_f_buffer, 4, false);
    Function_Add("shader_set_uniform_matrix", F_shader_set_uniform_matrix, 1, false);
    Function_Add("shader_set_uniform_matrix_array", F_shader_set_uniform_matrix_array, 2, false);
    Function_Add("shader_is_compiled", F_shader_is_compiled, 1, false);
    Function_Add("shaders_are_supported", F_shaders_are_supported, 0, false);
    Function_Add("texture_set_stage", F_texture_set_stage, 2, false);
    Function_Add("texture_get_texel_width", F_texture_get_texel_width, 1, false);
    Function_Add("texture_get_texel_height", F_texture_get_texel_height, 1, false);
}
