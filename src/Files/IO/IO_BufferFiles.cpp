// Buffers and files (see the header).
//
// Index of this file
//   [SECTION] The file entries of IBuffer
//   [SECTION] Asynchronous save and load
//   [SECTION] Registration
#include "Files/IO/IO_BufferFiles.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cstdio>
#include <cstring>

// [SECTION] The file entries of IBuffer --------------------------------------------------------------

namespace
{
// A file read from the save area when it is there, else from the bundle.
char* ReadEither(const char* name, int32_t* length)
{
    // Existence alone decides: if the save file is there but cannot be read, the bundle is not
    // tried. The caller frees the returned block with MemMgr_Free.
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, length);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, length);
    return nullptr;
}
} // namespace

// The comma expression fills g_BufferFiles while static objects are initialised and then yields
// true. The bool exists only to give that assignment a place to run before main.
static const bool s_bufferFilesFilled =
    (g_BufferFiles = {[](const char* name, const void* bytes, int32_t length)
                      { return LoadSave_WriteFile(name, bytes, length) != 0; },
                      ReadEither},
     true);

// [SECTION] Asynchronous save and load -------------------------------------------------------------

char* g_AsyncGroupName = nullptr;
// Both lists are linked newest first. QueueAsync refuses to add to one while the other has items,
// so at most one is filled and buffer_async_group_end can tell a save from a load by looking at
// them.
AsyncSaveLoadItem* g_AsyncGroupSaves = nullptr;
AsyncSaveLoadItem* g_AsyncGroupLoads = nullptr;

namespace
{
// A counted value such as a string has to be released before it is overwritten. The builtins call
// this first, so the result is already a real number and later code sets only val.
void SetReal(RValue& result, double d)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Real(d);
}

char* CopyText(const char* text)
{
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    // Copies n bytes without the terminator, which is there already because MemMgr_Alloc returns
    // zeroed memory. With MemMgr_AllocNoClear the text would have no end.
    if (copy) memcpy(copy, text, n);
    return copy;
}

void FreeItems(AsyncSaveLoadItem* item)
{
    while (item)
    {
        // Read before the item is freed, since the link lives inside it.
        AsyncSaveLoadItem* next = item->next;
        MemMgr_Free(item->fileName);
        MemMgr_Free(item->data);
        MemMgr_Free(item);
        item = next;
    }
}

// For requests that never reach the list. Each queued load took one user count on its buffer,
// given back here; saves took none, as they carry a copy of the bytes.
void ReleaseItems(AsyncSaveLoadItem* items, bool isSave)
{
    if (!isSave)
        for (AsyncSaveLoadItem* i = items; i; i = i->next)
            Buffer_ReleaseUser(i->bufferIndex);
    FreeItems(items);
}
} // namespace

// The user counts of loads are not given back here; AsyncSaveLoad_Complete has done that by the
// time the context is destroyed. The base destructor then frees the rest.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT()
{
    FreeItems(items);
    items = nullptr;
    MemMgr_Free(groupName);
    groupName = nullptr;
}

// Does all the file work of the request in one call and then marks it done, after which the async
// pass can run the completion callback. One failed file sets resultStatus to 0 for the whole
// request, but the remaining files are still handled.
void ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(HTTP_REQ_CONTEXT* context)
{
    ASYNC_SAVE_LOAD_REQ_CONTEXT* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    // A second call must not write or load the files again.
    if (c->status == eHttpStatus_Done) return;
    char path[LOADSAVE_PATH_MAX];
    if (c->isSave)
    {
        char folder[LOADSAVE_PATH_MAX];
        LoadSave_GetSavePath(folder, c->groupName ? c->groupName : "");
        for (AsyncSaveLoadItem* i = c->items; i; i = i->next)
        {
            // Group "slot1" and file "a.sav" give the save path of slot1 followed by "/a.sav".
            // Without a group name the file name is used as it stands.
            int n = (folder[0] == 0 || c->noGroupName)
                        ? snprintf(path, sizeof path, "%s", i->fileName)
                        : snprintf(path, sizeof path, "%s/%s", folder, i->fileName);
            // A path that does not fit is a failed file, never a truncated name.
            if (n < 0 || (size_t)n >= sizeof path || !LoadSave_WriteFile(path, i->data, i->size))
                c->resultStatus = 0;
        }
    }
    else
    {
        for (AsyncSaveLoadItem* i = c->items; i; i = i->next)
        {
            int32_t length = 0;
            char* bytes = nullptr;
            // Loads build the path from the group name itself, not from its save path, because the
            // same relative name is also looked up in the bundle.
            bool plain = !c->groupName || !c->groupName[0] || c->noGroupName;
            int n = plain ? snprintf(path, sizeof path, "%s", i->fileName)
                          : snprintf(path, sizeof path, "%s/%s", c->groupName, i->fileName);
            if (n >= 0 && (size_t)n < sizeof path) bytes = ReadEither(path, &length);
            // For group "slot1" and file "a.sav" the search order is slot1/a.sav in the save area,
            // slot1/a.sav in the bundle, then a.sav in each. This lets a load find files that were
            // stored outside the group's folder.
            if (!bytes && !plain) bytes = ReadEither(i->fileName, &length);
            if (!bytes)
            {
                c->resultStatus = 0;
                continue;
            }
            // The buffer is looked up by index only now, when the bytes are ready. A file of
            // length 0 copies nothing and does not count as a failure.
            IBuffer* b = Buffer_Get(i->bufferIndex);
            // A wrap buffer is cut at its end here rather than wrapped.
            if (b && length > 0 &&
                b->CopyMemoryToBuffer((const uint8_t*)bytes, length, 0, i->size, i->offset, true, false,
                                      false) < 0)
                c->resultStatus = 0;
            MemMgr_Free(bytes);
        }
    }
    // Set last and also after failures, so scripts get their event either way and read the outcome
    // from "status".
    c->status = eHttpStatus_Done;
}

// The default completion callback. It gives back the user count each load took in QueueAsync, then
// builds the map scripts receive; "id" equals the number the save or load call returned. The items
// themselves are freed later by the destructor.
int32_t AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex)
{
    ASYNC_SAVE_LOAD_REQ_CONTEXT* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    if (!c->isSave)
        for (AsyncSaveLoadItem* i = c->items; i; i = i->next)
            Buffer_ReleaseUser(i->bufferIndex);
    // Entries come in threes of key, number and string. The null strings select the numbers, and
    // the casts matter because a variadic call converts nothing to the expected type.
    int32_t map =
        AsyncMap_Create(3, "id", (double)c->id, (const char*)nullptr, "status", (double)c->resultStatus,
                        (const char*)nullptr, "error", (double)c->error, (const char*)nullptr);
    if (mapIndex) *mapIndex = map;
    return ASYNC_EVENT_SAVE_LOAD;
}

// Takes over items on every path: they go to the new context or are freed before -1 is returned.
// groupName is copied and stays the caller's. Returns the context's id.
int32_t AsyncSaveLoad_Submit(bool isSave, AsyncSaveLoadItem* items, const char* groupName, bool fromGroup,
                             PFN_HTTP_PROCESS callback, void* userData, bool clearLists)
{
    // Only the list heads are dropped; the items live on through the parameter. Without this the
    // next group would add to a list that now belongs to a context.
    if (clearLists)
    {
        g_AsyncGroupSaves = nullptr;
        g_AsyncGroupLoads = nullptr;
    }
    if (!isSave)
    {
        int32_t count = 0;
        for (AsyncSaveLoadItem* i = items; i; i = i->next)
            ++count;
        bool bundled = false;
        // A single load is never refused. With two or more, the first name found in the bundle
        // refuses the whole request, and the search stops there, so the number logged below is 0
        // or 1 and not a count.
        if (count >= 2)
            for (AsyncSaveLoadItem* i = items; i && !bundled; i = i->next)
            {
                g_ReleaseConsoleOutput.Output("LOAD: checking file %s\n", i->fileName);
                bundled = LoadSave_BundleFileExists(i->fileName);
            }
        g_ReleaseConsoleOutput.Output("LOAD: numFiles %d, numBundleFiles %d\n", count, bundled ? 1 : 0);
        if (bundled)
        {
            // Released before the error is raised, so nothing is left over whether or not VM_Error
            // returns.
            ReleaseItems(items, false);
            VM_Error("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    Mutex* http = g_pHttpMutex;
    if (!http)
    {
        Mutex_CreateGlobals();
        http = g_pHttpMutex;
    }
    // Linked and filled under the list's lock: the pass never sees half a context.
    MutexGuard guard(*http);
    // Uses the noexcept operator new inherited from HTTP_REQ_CONTEXT, so null has to be tested
    // for.
    ASYNC_SAVE_LOAD_REQ_CONTEXT* c = new ASYNC_SAVE_LOAD_REQ_CONTEXT();
    if (!c)
    {
        ReleaseItems(items, isSave);
        return -1;
    }
    // No URL and no data block: the bytes travel in the items. Construct links the context at the
    // head of the list, so everything below relies on the lock still being held.
    c->Construct(nullptr, 0, callback ? callback : AsyncSaveLoad_Complete, nullptr, nullptr, false);
    c->items = items;
    c->groupName = CopyText(groupName);
    c->isSave = isSave ? 1 : 0;
    c->resultStatus = 1;
    c->error = 0;
    c->fromGroup = fromGroup ? 1 : 0;
    // An empty group name counts as none, and the files are then used without a folder.
    c->noGroupName = (!groupName || !groupName[0]) ? 1 : 0;
    c->fileUserData = userData;
    c->poll = ASYNC_SAVE_LOAD_REQ_CONTEXT::Process;
    return c->id;
}

bool Buffer_InAsyncGroup()
{
    return g_AsyncGroupName != nullptr;
}

namespace
{
// Builds one item and either submits it or adds it to the open group. Returns the request's id, or
// -1 on an error and also when the item merely waits for its group to end.
int32_t QueueAsync(bool isSave, int32_t index, const char* fileName, int32_t offset, int32_t length,
                   PFN_HTTP_PROCESS callback, void* value, void* userData, bool groupMode,
                   const char* groupName)
{
    if (groupMode && (isSave ? g_AsyncGroupLoads : g_AsyncGroupSaves))
    {
        VM_Error("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        VM_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    AsyncSaveLoadItem* item = (AsyncSaveLoadItem*)MemMgr_Alloc(sizeof(AsyncSaveLoadItem));
    char* name = CopyText(fileName ? fileName : "");
    if (!item || !name)
    {
        MemMgr_Free(item);
        MemMgr_Free(name);
        return -1;
    }
    item->bufferIndex = index;
    item->fileName = name;
    item->value = value;
    if (isSave)
    {
        // The bytes are copied now: later changes to the buffer are not saved.
        uint32_t used = b->m_UsedSize;
        // The range is clamped to the used bytes. With 100 used, offset 90 and length 50 save 10
        // bytes from 90; offset 200 starts at 100 and saves none; a negative length means up to
        // the end. The sum below is made in 64 bits so that it cannot wrap around.
        uint32_t start = offset < 0 ? 0 : ((uint32_t)offset > used ? used : (uint32_t)offset);
        uint32_t n =
            (length < 0 || (uint64_t)start + (uint32_t)length > used) ? used - start : (uint32_t)length;
        // Nothing to save leaves data null with size 0, and the request still goes ahead.
        item->data = n ? (uint8_t*)MemMgr_AllocNoClear(n) : nullptr;
        if (n && !item->data)
        {
            // Frees just this item: it is not linked yet, and its next pointer is null from the
            // zeroed allocation.
            FreeItems(item);
            return -1;
        }
        if (n) memcpy(item->data, b->m_pData + start, n);
        item->size = (int32_t)n;
        item->offset = (int32_t)start;
    }
    else
    {
        // Marks the buffer as in use until the load is over. Each path that ends a queued load has
        // to give this back exactly once.
        Buffer_AddUser(index);
        item->size = length;
        item->offset = offset;
    }
    // Calls outside a group use the folder "default", so a lone save of "a.sav" goes to
    // default/a.sav. A lone load looks there first and then for a.sav itself.
    const char* submitName = groupName ? groupName : "default";
    if (!groupMode) return AsyncSaveLoad_Submit(isSave, item, submitName, false, callback, userData, false);
    AsyncSaveLoadItem*& list = isSave ? g_AsyncGroupSaves : g_AsyncGroupLoads;
    // Adding at the head reverses the order: after saves of a and then b, b is written first.
    item->next = list;
    list = item;
    if (g_AsyncGroupName) return -1; // waits for buffer_async_group_end
    // With no group open the item is taken off the list again at once, so the list is empty before
    // the context owns the item.
    AsyncSaveLoadItem* all = list;
    list = nullptr;
    return AsyncSaveLoad_Submit(isSave, all, submitName, false, callback, userData, false);
}

// The options other platforms' save systems read; none changes what this runner does.
struct AsyncGroupOptions
{
    char* texts[6]; // subtitle, slottitle, ps4_titleid, ps4_fingerprint, ps5_titleid, ps5_fingerprint
    bool showDialog;
    char** tempLocations;
    int32_t tempCount;
    double numbers[5]; // savepadindex, saveslotsize, vita_outofspace_msg, accountindex, ps_create_backup
    bool flags[2];     // ps5_nospace_dialog, ps5_retrysavewhennospace
};
// The order of texts, numbers and flags has to match the name tables in F_BufferAsyncGroupOption,
// which index them by position. The account index starts at -1, and FreeAsyncGroupState repeats
// these defaults.
AsyncGroupOptions g_AsyncOptions = {{}, false, nullptr, 0, {0, 0, 0, -1, 0}, {false, false}};

// A relaunch starts with no open group.
void FreeAsyncGroupState()
{
    MemMgr_Free(g_AsyncGroupName);
    g_AsyncGroupName = nullptr;
    // Loads still queued in an open group hold their buffers' user counts, but
    // the buffers go with the table.
    FreeItems(g_AsyncGroupSaves);
    FreeItems(g_AsyncGroupLoads);
    g_AsyncGroupSaves = g_AsyncGroupLoads = nullptr;
    // Taken by reference, so the stored pointers themselves are cleared and no freed text can be
    // reached.
    for (char*& t : g_AsyncOptions.texts)
    {
        MemMgr_Free(t);
        t = nullptr;
    }
    for (int32_t i = 0; i < g_AsyncOptions.tempCount; ++i)
        MemMgr_Free(g_AsyncOptions.tempLocations[i]);
    MemMgr_Free(g_AsyncOptions.tempLocations);
    g_AsyncOptions = {{}, false, nullptr, 0, {0, 0, 0, -1, 0}, {false, false}};
}

void F_BufferSaveAsync(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, -1);
    int32_t index = Arg_GetRefInRange(args, 0, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    const char* name = VXGS(args, 1);
    int32_t offset = VXGI32(args, 2);
    int32_t size = VXGI32(args, 3);
    // Passes groupMode true, so the call joins an open group and returns -1 then; outside a group
    // it returns the request's id at once.
    result.val = Buffer_SaveAsync(index, name, offset, size, nullptr, nullptr, nullptr, true, nullptr);
}

void F_BufferLoadAsync(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, -1);
    int32_t index = Arg_GetRefInRange(args, 0, BUFFER_REF_TYPE, g_BufferCount, nullptr, true, false);
    const char* name = VXGS(args, 1);
    int32_t offset = VXGI32(args, 2);
    int32_t size = VXGI32(args, 3);
    result.val = Buffer_LoadAsync(index, name, offset, size, nullptr, nullptr, nullptr, true, nullptr);
}

void F_BufferAsyncGroupBegin(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const char* name = VXGS(args, 0);
    if (g_AsyncGroupName)
    {
        VM_Error("only one buffer group at a time");
        return;
    }
    // The name becomes a folder in the file paths, so separators would lead elsewhere. An empty
    // name passes: the group opens, and its files are used without a folder.
    if (strpbrk(name, " \t\r\n\\/"))
    {
        VM_Error("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_AsyncGroupName = CopyText(name);
}

void F_BufferAsyncGroupEnd(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetReal(result, -1);
    if (!g_AsyncGroupName)
    {
        VM_Error("no matching buffer_group_begin");
        return;
    }
    bool isLoad = g_AsyncGroupLoads != nullptr;
    AsyncSaveLoadItem* items = isLoad ? g_AsyncGroupLoads : g_AsyncGroupSaves;
    if (!items)
    {
        VM_Error("no content in group to save");
        return;
    }
    // The group is closed before the submit, so it does not stay open if the submit fails. The
    // name itself must live until AsyncSaveLoad_Submit has copied it.
    char* name = g_AsyncGroupName;
    g_AsyncGroupName = nullptr;
    // The account index holds for one group only and falls back to its default here; the other
    // options keep their values.
    g_AsyncOptions.numbers[3] = -1; // accountindex
    struct FreeName
    {
        char* p;
        // Frees the name on every way out of the function, also when an error unwinds through it.
        ~FreeName() { MemMgr_Free(p); }
    } freeName{name};
    result.val = AsyncSaveLoad_Submit(!isLoad, items, name, true, nullptr, nullptr, true);
}

// Stores one named option. The six texts and "showdialog" set the result to 1; the others, and
// unknown names, leave it at 0.
void F_BufferAsyncGroupOption(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetReal(result, 0);
    const char* option = VXGS(args, 0);
    static const char* const kTexts[6] = {"subtitle",        "slottitle",   "ps4_titleid",
                                          "ps4_fingerprint", "ps5_titleid", "ps5_fingerprint"};
    static const char* const kNumbers[5] = {"savepadindex", "saveslotsize", "vita_outofspace_msg",
                                            "accountindex", "ps_create_backup"};
    for (int i = 0; i < 6; ++i)
        if (strcmp(option, kTexts[i]) == 0)
        {
            const char* text = VXGS(args, 1);
            if (i >= 2 && !text[0]) return; // the platform ids are kept only when given
            MemMgr_Free(g_AsyncOptions.texts[i]);
            g_AsyncOptions.texts[i] = CopyText(text);
            result.val = 1;
            return;
        }
    if (strcmp(option, "showdialog") == 0)
    {
        g_AsyncOptions.showDialog = VXGB(args, 1);
        result.val = 1;
        return;
    }
    if (strcmp(option, "temprloc") == 0)
    {
        char* text = CopyText(VXGS(args, 1));
        char** grown = (char**)MemMgr_ReAlloc(g_AsyncOptions.tempLocations,
                                              sizeof(char*) * (size_t)(g_AsyncOptions.tempCount + 1));
        // If the array grew but the text could not be copied, the new array must still be kept,
        // because the old pointer is no longer valid. The count stays, so the spare slot is not
        // read.
        if (!grown || !text)
        {
            MemMgr_Free(text);
            if (grown) g_AsyncOptions.tempLocations = grown;
            return;
        }
        g_AsyncOptions.tempLocations = grown;
        grown[g_AsyncOptions.tempCount++] = text;
        return;
    }
    for (int i = 0; i < 5; ++i)
        if (strcmp(option, kNumbers[i]) == 0)
        {
            g_AsyncOptions.numbers[i] = VXGR(args, 1);
            return;
        }
    if (strcmp(option, "ps5_nospace_dialog") == 0 || strcmp(option, "ps5_retrysavewhennospace") == 0)
    {
        // Character 4 tells the two names apart: 'n' in "ps5_nospace_dialog" selects flag 0, 'r'
        // in "ps5_retrysavewhennospace" flag 1.
        g_AsyncOptions.flags[option[4] == 'r' ? 1 : 0] = VXGR(args, 1) != 0;
        return;
    }
    g_ConsoleOutput.Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
}
} // namespace

int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t length,
                         PFN_HTTP_PROCESS callback, void* value, void* userData, bool groupMode,
                         const char* groupName)
{
    return QueueAsync(true, index, fileName, offset, length, callback, value, userData, groupMode, groupName);
}

int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t length,
                         PFN_HTTP_PROCESS callback, void* value, void* userData, bool groupMode,
                         const char* groupName)
{
    return QueueAsync(false, index, fileName, offset, length, callback, value, userData, groupMode,
                      groupName);
}

// [SECTION] Registration -----------------------------------------------------------------------------

void InitBufferAsyncFunctions()
{
    // Drops whatever group and options an earlier game left before the builtins can be called
    // again.
    FreeAsyncGroupState();
    Function_Add("buffer_save_async", F_BufferSaveAsync, 4, false);
    Function_Add("buffer_load_async", F_BufferLoadAsync, 4, false);
    Function_Add("buffer_async_group_begin", F_BufferAsyncGroupBegin, 1, false);
    Function_Add("buffer_async_group_end", F_BufferAsyncGroupEnd, 0, false);
    Function_Add("buffer_async_group_option", F_BufferAsyncGroupOption, 2, false);
}
