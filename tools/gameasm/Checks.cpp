// The assembler's checks against the runner's verifier and builtins (see the header).
#include "Checks.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Runner/Runner_Main.h"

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
    return (where.empty() ? "" : where + ": ") + r.reason;
}

} // namespace gameasm
