// ZIP extraction (see the header).
#include "Files/IO/Zip_Unzip.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_BufferFiles.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/Support_Directory.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

#include <zip.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t kMaxRatio = 1032;

// The entry's path below destination, or "" when its name leaves it.
std::string EntryPath(const std::string& root, const char* name)
{
    if (!name || !name[0] || name[0] == '/' || name[0] == '\\') return std::string();
    char standard[LOADSAVE_PATH_MAX];
    if (!LoadSave_StandardisePath(name, standard, sizeof standard - 1) || !standard[0]) return std::string();
    std::string joined = root + standard;
    // The joined path must still resolve inside the save area (links included).
    char check[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(check, joined.c_str());
    if (!check[0] || !LoadSave_IsUnder(check, root.c_str())) return std::string();
    return check;
}

enum class Entry
{
    Refused, // reported as suspicious
    Nothing, // a directory or an empty file: nothing to write
    File,
};

// What the entry asks for; *path is where a file goes.
Entry Classify(const std::string& root, const zip_stat_t& st, std::string* path)
{
    if (!(st.valid & ZIP_STAT_NAME) || root.empty()) return Entry::Nothing;
    const std::string full = root + st.name;
    // The untidied name first: a climbing name is refused even where tidying
    // would have brought it back inside.
    if (!Zip_IsSafeEntry(root.substr(0, root.size() - 1).c_str(), full.c_str()) ||
        (*path = EntryPath(root, st.name)).empty())
    {
        g_ConsoleOutput.Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
        return Entry::Refused;
    }
    const size_t n = strlen(st.name);
    if (st.name[n - 1] == '/' || st.name[n - 1] == '\\') return Entry::Nothing;
    if (!(st.valid & ZIP_STAT_SIZE) || st.size == 0) return Entry::Nothing;
    return Entry::File;
}

// The entry's bytes, read by index; false when it states no size, states more
// than limit, or gives other than it states.
bool ReadEntry(zip_t* za, zip_uint64_t index, const zip_stat_t& st, uint64_t limit, std::vector<char>* data)
{
    data->clear();
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > limit) return false;
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) return false;
    // Grown as the data comes, so a stated size costs nothing until it is real.
    char chunk[65536];
    zip_int64_t got = 0;
    bool ok = true;
    for (;;)
    {
        zip_int64_t n = zip_fread(zf, chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += n;
        if ((uint64_t)got > st.size)
        {
            ok = false; // more than the entry states
            break;
        }
        data->insert(data->end(), chunk, chunk + n);
    }
    zip_fclose(zf);
    if (ok && (uint64_t)got != st.size) printf("read underflow detected\n");
    return ok && (uint64_t)got == st.size;
}

bool WriteEntry(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const std::string& path, uint64_t limit)
{
    std::vector<char> data;
    if (!ReadEntry(za, index, st, limit, &data)) return false;
    size_t cut = path.find_last_of('/');
    if (cut != std::string::npos) Support_CreateDirectories(path.substr(0, cut).c_str());
    return LoadSave_WriteFile(path.c_str(), data.data(), (int32_t)data.size()) == 1;
}

uint64_t SizeLimit(uint64_t archiveLength)
{
    return archiveLength * kMaxRatio > (uint64_t)INT32_MAX - 1 ? (uint64_t)INT32_MAX - 1 : archiveLength * kMaxRatio;
}

std::string Root(const char* destination)
{
    std::string root = destination ? destination : "";
    if (!root.empty() && root.back() != '/') root += '/';
    return root;
}

// The archive over bytes that stay the caller's; null (with libzip's reason in
// *why) when they are not a zip archive.
zip_t* OpenBytes(const void* data, int64_t length, std::string* why)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(data, (zip_uint64_t)length, 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!za)
    {
        *why = zip_error_strerror(&error);
        if (src) zip_source_free(src);
    }
    zip_error_fini(&error);
    return za;
}

int32_t Extract(zip_t* za, uint64_t archiveLength, const char* destination)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    const std::string root = Root(destination);
    if (root.empty()) return 0;
    const uint64_t limit = SizeLimit(archiveLength);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t st;
        std::string path;
        if (zip_stat_index(za, (zip_uint64_t)i, 0, &st) != 0 || Classify(root, st, &path) != Entry::File) continue;
        if (!WriteEntry(za, (zip_uint64_t)i, st, path, limit))
            g_ConsoleOutput.Output("UNZIP: Failed to write compressed file entry :o\n");
    }
    return count > INT32_MAX ? INT32_MAX : (int32_t)count;
}
} // namespace

bool Zip_IsSafeEntry(const char* base, const char* path)
{
    if (!base || !path) return false;
    const size_t n = strlen(base);
    if (strlen(path) <= n || (path[n] != '/' && path[n] != '\\')) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)path[i]) != tolower((unsigned char)base[i])) return false;
    const char* rest = path + n;
    // rest starts with its separator: the name climbs at its start, or between
    // two separators anywhere.
    if (strncmp(rest + 1, "../", 3) == 0 || strncmp(rest + 1, "..\\", 3) == 0) return false;
    return !strstr(rest, "/../") && !strstr(rest, "\\..\\");
}

int32_t Zip_UnzipBytes(const void* data, int64_t length, const char* destination, const char* zipName)
{
    std::string why;
    zip_t* za = data && length > 0 && destination ? OpenBytes(data, length, &why) : nullptr;
    if (!za)
    {
        g_ConsoleOutput.Output("Unable to open %s for decompression\n", zipName ? zipName : "zip archive");
        return 0;
    }
    const int32_t n = Extract(za, (uint64_t)length, destination);
    zip_discard(za);
    return n;
}

int32_t Zip_Unzip(const char* zipPath, const char* destination)
{
    int32_t length = 0;
    char* data = zipPath && zipPath[0] ? LoadSave_ReadFile(zipPath, &length) : nullptr;
    if (!data)
    {
        g_ConsoleOutput.Output("Unable to open %s for decompression\n", zipPath ? zipPath : "");
        return 0;
    }
    const int32_t n = Zip_UnzipBytes(data, length, destination, zipPath);
    MemMgr_Free(data);
    return n;
}

// [SECTION] the asynchronous form ----------------------------------------------------------

namespace
{
struct ZipFileOut
{
    std::string path;
    int32_t buffer = -1;
};

// One zip_unzip_async, owned by its command until the completion is posted.
struct ZipRequest
{
    int32_t id = -1;
    std::string zipPath, destination;
    int32_t zipBuffer = -1;
    std::atomic<int32_t> pending{0};
    int32_t status = 0;
    std::vector<ZipFileOut> files;
};

// Requests whose zip file is still loading: freed at shutdown when the load
// never completes. Past the load a request belongs to its jobs and saves.
std::mutex s_loadingLock;
std::vector<ZipRequest*> s_loading;

void Forget(ZipRequest* r)
{
    std::lock_guard<std::mutex> hold(s_loadingLock);
    for (size_t i = 0; i < s_loading.size(); ++i)
        if (s_loading[i] == r)
        {
            s_loading.erase(s_loading.begin() + (long)i);
            return;
        }
}

void FreeRequest(ZipRequest* r)
{
    for (ZipFileOut& f : r->files)
        if (f.buffer != -1) Buffer_Free(f.buffer);
    if (r->zipBuffer != -1) Buffer_Free(r->zipBuffer);
    delete r;
}

// The one completion event: {"id", "status"} as kind 72.
int32_t ResultMap(const ZipRequest* r, int32_t status)
{
    return AsyncMap_Create(2, "id", (double)r->id, (const char*)nullptr, "status", (double)status,
                           (const char*)nullptr);
}
void PostResult(ZipRequest* r, int32_t status)
{
    AsyncEvent_Post(ResultMap(r, status), ASYNC_EVENT_SAVE_LOAD);
}

int32_t Saved(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex)
{
    auto* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    *mapIndex = -1;
    ZipRequest* r = c->items ? (ZipRequest*)c->items->value : nullptr;
    if (!r) return 0;
    for (AsyncSaveLoadItem* i = c->items; i; i = i->next)
    {
        if (c->resultStatus != 1) g_ConsoleOutput.Output("Couldn't write file: %s\n", i->fileName);
        if (!Buffer_Get(i->bufferIndex))
        {
            g_ConsoleOutput.Output(c->resultStatus != 1 ? "Couldn't write file: %s - buffer %d no longer exists\n"
                                                        : "File %s written, but buffer %d no longer exists\n",
                                   i->fileName, i->bufferIndex);
            r->status = -1;
        }
        else
            Buffer_DropUser(i->bufferIndex);
    }
    if (c->resultStatus != 1) r->status = -1;
    if (r->pending.fetch_sub(1) == 1)
    {
        PostResult(r, r->status);
        FreeRequest(r);
    }
    return 0;
}

// The main thread's job queue: one asynchronous save per extracted file. An
// archive with nothing to write answers at once (0, or -1 when a file could not
// be held), so every command gets its one event.
void SaveFiles(void* argument)
{
    auto* r = (ZipRequest*)argument;
    int32_t saves = 0;
    for (const ZipFileOut& f : r->files)
        if (f.buffer != -1) ++saves;
    r->pending = saves + 1; // held until every save is started
    for (ZipFileOut& f : r->files)
    {
        if (f.buffer == -1) continue;
        // An empty group name: the path is the file's own, not one below the
        // default group's folder.
        if (Buffer_SaveAsync(f.buffer, f.path.c_str(), 0, -1, Saved, r, nullptr, false, "") < 0)
        {
            g_ConsoleOutput.Output("Couldn't write file: %s\n", f.path.c_str());
            Buffer_DropUser(f.buffer);
            r->status = -1;
            r->pending.fetch_sub(1);
        }
    }
    if (r->pending.fetch_sub(1) == 1)
    {
        PostResult(r, r->status);
        FreeRequest(r);
    }
}

// A job worker: every safe entry into a buffer of its own (its user count raised
// until its save is done), then the saves handed to the main thread.
void Decompress(void* argument)
{
    auto* r = (ZipRequest*)argument;
    IBuffer* zipBuffer = Buffer_Get(r->zipBuffer);
    if (!zipBuffer)
    {
        r->zipBuffer = -1;
        PostResult(r, -1);
        FreeRequest(r);
        return;
    }
    std::string why;
    zip_t* za = zipBuffer->Data() ? OpenBytes(zipBuffer->Data(), zipBuffer->UsedSize(), &why) : nullptr;
    if (!za)
    {
        Buffer_DropUser(r->zipBuffer);
        g_ConsoleOutput.Output("Unable to open %s for decompression\n", r->zipPath.c_str());
        PostResult(r, -1);
        FreeRequest(r);
        return;
    }
    const std::string root = Root(r->destination.c_str());
    const uint64_t limit = SizeLimit(zipBuffer->UsedSize());
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t st;
        std::string path;
        if (zip_stat_index(za, (zip_uint64_t)i, 0, &st) != 0 || Classify(root, st, &path) != Entry::File) continue;
        std::vector<char> data;
        if (!ReadEntry(za, (zip_uint64_t)i, st, limit, &data))
        {
            g_ConsoleOutput.Output("UNZIP: Failed to write compressed file entry :o\n");
            r->status = -1;
            continue;
        }
        ZipFileOut f;
        f.path = path;
        void* block = MemMgr_AllocNoClear(data.size());
        if (block) memcpy(block, data.data(), data.size());
        f.buffer = block ? Buffer_CreateFromMemory(block, (int32_t)data.size(), true, eBuffer_Grow, 1) : -1;
        if (f.buffer < 0)
        {
            MemMgr_Free(block);
            g_ConsoleOutput.Output("Couldn't allocate buffer for file %s in zip %s\n", st.name, r->zipPath.c_str());
            f.buffer = -1;
            r->status = -1;
        }
        else
            Buffer_AddUser(f.buffer);
        r->files.push_back(std::move(f));
    }
    zip_discard(za);
    Buffer_DropUser(r->zipBuffer);
    Buffer_Free(r->zipBuffer);
    r->zipBuffer = -1;
    if (!g_pJobManager || g_pJobManager->SubmitJob(SaveFiles, nullptr, r, -1, nullptr, 0, true) < 0)
    {
        g_ConsoleOutput.Output("Unable to start job to write files from zip %s\n", r->zipPath.c_str());
        PostResult(r, -1);
        FreeRequest(r);
    }
}

// The zip file's load completed (main thread, the async pass).
int32_t Loaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex)
{
    auto* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    ZipRequest* r = c->items ? (ZipRequest*)c->items->value : nullptr;
    int32_t loadMap = -1;
    AsyncSaveLoad_Complete(context, userData, &loadMap); // gives the load's user count back
    if (loadMap >= 0) DsMap_DestroyIndex(loadMap);
    *mapIndex = -1;
    if (!r) return 0;
    Forget(r);
    r->id = c->id;
    IBuffer* b = Buffer_Get(r->zipBuffer);
    if (c->resultStatus != 1 || !b)
    {
        g_ConsoleOutput.Output("Couldn't load zip file: %s\n", r->zipPath.c_str());
        if (!b)
            g_ConsoleOutput.Output("Couldn't load zip file: %s, as buffer %d no longer exists\n", r->zipPath.c_str(),
                                   r->zipBuffer);
        *mapIndex = ResultMap(r, -1);
        FreeRequest(r);
        return ASYNC_EVENT_SAVE_LOAD;
    }
    // Held for the job: a script cannot delete it meanwhile.
    Buffer_AddUser(r->zipBuffer);
    r->pending = 0;
    if (!g_pJobManager || g_pJobManager->SubmitJob(Decompress, nullptr, r) < 0)
    {
        Buffer_DropUser(r->zipBuffer);
        *mapIndex = ResultMap(r, -1);
        FreeRequest(r);
        return ASYNC_EVENT_SAVE_LOAD;
    }
    return 0;
}
} // namespace

int32_t Zip_UnzipAsync(const char* zipPath, const char* destination)
{
    if (Buffer_InAsyncGroup())
    {
        VM_Error("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    if (!zipPath || !destination) return -1;
    auto* r = new ZipRequest;
    r->zipPath = zipPath;
    r->destination = destination;
    r->zipBuffer = Buffer_Create(0, eBuffer_Grow, 1);
    if (r->zipBuffer < 0)
    {
        delete r;
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(s_loadingLock);
        s_loading.push_back(r);
    }
    const int32_t id = Buffer_LoadAsync(r->zipBuffer, zipPath, 0, -1, Loaded, r, nullptr, false, nullptr);
    if (id < 0)
    {
        Forget(r);
        FreeRequest(r);
    }
    return id;
}

void Zip_FreeLoadingRequests()
{
    std::vector<ZipRequest*> left;
    {
        std::lock_guard<std::mutex> hold(s_loadingLock);
        left.swap(s_loading);
    }
    for (ZipRequest* r : left)
        FreeRequest(r);
}

bool Zip_BuildArchive(const ZipBuildEntry* entries, int32_t count, std::vector<uint8_t>* out, std::string* error)
{
    out->clear();
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* store = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = store ? zip_open_from_source(store, ZIP_TRUNCATE, &ze) : nullptr;
    if (!za)
    {
        *error = zip_error_strerror(&ze);
        if (store) zip_source_free(store);
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    zip_source_keep(store); // read back after the close
    for (int32_t i = 0; i < count; ++i)
    {
        zip_source_t* s = zip_source_buffer(za, entries[i].data, (zip_uint64_t)entries[i].length, 0);
        if (s && zip_file_add(za, entries[i].name, s, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(s);
    }
    if (zip_close(za) != 0)
    {
        *error = zip_strerror(za);
        zip_discard(za);
        zip_source_free(store);
        return false;
    }
    bool ok = zip_source_open(store) == 0;
    if (ok)
    {
        zip_source_seek(store, 0, SEEK_END);
        const zip_int64_t n = zip_source_tell(store);
        zip_source_seek(store, 0, SEEK_SET);
        out->resize(n > 0 ? (size_t)n : 0);
        ok = n >= 0 && zip_source_read(store, out->data(), out->size()) == n;
        zip_source_close(store);
    }
    if (!ok) *error = "the archive could not be read back";
    zip_source_free(store);
    return ok;
}

// [SECTION] building an archive in the background ----------------------------------------------

namespace
{
struct ZipSaveEntry
{
    std::string name, source;
    int32_t buffer = -1; // the source's bytes, loaded
};

// One zip_save, owned by its stages until the result is posted.
struct ZipSave
{
    int32_t id = -1;
    std::string output;
    std::vector<ZipSaveEntry> entries;
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> status{0};
    int32_t archiveBuffer = -1;
    std::shared_ptr<std::atomic<bool>> saving;
};

// Saves whose sources are still loading: freed at shutdown when a load never
// completes. Past the loads a save belongs to its jobs.
std::vector<ZipSave*> s_savesLoading;

void ForgetSave(ZipSave* z)
{
    std::lock_guard<std::mutex> hold(s_loadingLock);
    for (size_t i = 0; i < s_savesLoading.size(); ++i)
        if (s_savesLoading[i] == z)
        {
            s_savesLoading.erase(s_savesLoading.begin() + (long)i);
            return;
        }
}

// Posts {"id", "status"} (kind 72), lets the zip be saved again and frees the save.
void FinishSave(ZipSave* z, int32_t status)
{
    AsyncEvent_Post(AsyncMap_Create(2, "id", (double)z->id, (const char*)nullptr, "status", (double)status,
                                    (const char*)nullptr),
                    ASYNC_EVENT_SAVE_LOAD);
    for (ZipSaveEntry& e : z->entries)
        if (e.buffer != -1) Buffer_Free(e.buffer);
    if (z->archiveBuffer != -1) Buffer_Free(z->archiveBuffer);
    if (z->saving) z->saving->store(false);
    delete z;
}

int32_t ArchiveSaved(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex)
{
    auto* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    *mapIndex = -1;
    ZipSave* z = c->items ? (ZipSave*)c->items->value : nullptr;
    if (!z) return 0;
    if (c->resultStatus != 1)
    {
        g_ConsoleOutput.Output("Couldn't write file: %s\n", z->output.c_str());
        z->status = -1;
    }
    if (!Buffer_DropUser(z->archiveBuffer))
    {
        g_ConsoleOutput.Output(c->resultStatus != 1 ? "Couldn't write file: %s - buffer %d no longer exists\n"
                                                    : "File %s written, but buffer %d no longer exists\n",
                               z->output.c_str(), z->archiveBuffer);
        z->status = -1;
    }
    FinishSave(z, z->status);
    return 0;
}

// The main thread's job queue: the archive's bytes to the output file.
void SaveArchive(void* argument)
{
    auto* z = (ZipSave*)argument;
    // An empty group name: the output path is the script's own.
    if (Buffer_SaveAsync(z->archiveBuffer, z->output.c_str(), 0, -1, ArchiveSaved, z, nullptr, false, "") < 0)
    {
        g_ConsoleOutput.Output("Unable to start job to write zip file %s\n", z->output.c_str());
        Buffer_DropUser(z->archiveBuffer);
        FinishSave(z, -1);
    }
}

// A job worker: the archive made from the loaded sources (each held by a raised
// user count until here), into a buffer of its own for the save.
void BuildArchive(void* argument)
{
    auto* z = (ZipSave*)argument;
    std::vector<ZipBuildEntry> build;
    for (ZipSaveEntry& e : z->entries)
    {
        IBuffer* b = Buffer_Get(e.buffer);
        if (!b)
        {
            g_ConsoleOutput.Output("Couldn't save buffers for zip: %s\n", z->output.c_str());
            z->status = -1;
            e.buffer = -1;
            continue;
        }
        build.push_back({e.name.c_str(), b->Data(), (int64_t)b->UsedSize()});
    }
    std::vector<uint8_t> archive;
    std::string why;
    if (z->status == 0 && !Zip_BuildArchive(build.data(), (int32_t)build.size(), &archive, &why))
    {
        g_ConsoleOutput.Output("Couldn't finish creation of zip: %s\n", why.c_str());
        z->status = -1;
    }
    // The sources are done with.
    for (ZipSaveEntry& e : z->entries)
        if (e.buffer != -1)
        {
            Buffer_DropUser(e.buffer);
            Buffer_Free(e.buffer);
            e.buffer = -1;
        }
    if (z->status != 0)
    {
        FinishSave(z, -1);
        return;
    }
    void* block = MemMgr_AllocNoClear(archive.size() ? archive.size() : 1);
    if (block) memcpy(block, archive.data(), archive.size());
    z->archiveBuffer = block ? Buffer_CreateFromMemory(block, (int32_t)archive.size(), true, eBuffer_Grow, 1) : -1;
    if (z->archiveBuffer < 0)
    {
        MemMgr_Free(block);
        z->archiveBuffer = -1;
        g_ConsoleOutput.Output("Couldn't start creation of zip: %s\n", z->output.c_str());
        FinishSave(z, -1);
        return;
    }
    Buffer_AddUser(z->archiveBuffer);
    if (!g_pJobManager || g_pJobManager->SubmitJob(SaveArchive, nullptr, z, -1, nullptr, 0, true) < 0)
    {
        g_ConsoleOutput.Output("Unable to start job to write zip file %s\n", z->output.c_str());
        Buffer_DropUser(z->archiveBuffer);
        FinishSave(z, -1);
    }
}

// A source's load completed (main thread, the async pass); the last one hands
// the archive to a job worker.
int32_t SourceLoaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex)
{
    auto* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    ZipSave* z = c->items ? (ZipSave*)c->items->value : nullptr;
    const int32_t buffer = c->items ? c->items->bufferIndex : -1;
    int32_t loadMap = -1;
    AsyncSaveLoad_Complete(context, userData, &loadMap); // gives the load's user count back
    if (loadMap >= 0) DsMap_DestroyIndex(loadMap);
    *mapIndex = -1;
    if (!z)
    {
        g_ConsoleOutput.Output("Couldn't load file <unknown> to add to zip\n");
        return 0;
    }
    ZipSaveEntry* e = nullptr;
    for (ZipSaveEntry& each : z->entries)
        if (each.buffer == buffer && buffer != -1) e = &each;
    const bool live = Buffer_Get(buffer) != nullptr;
    if (c->resultStatus != 1 || !live || !e)
    {
        g_ConsoleOutput.Output("Couldn't load file: %s to add to zip: %s\n", e ? e->source.c_str() : "<unknown>",
                               z->output.c_str());
        if (!live)
            g_ConsoleOutput.Output("Couldn't load file: %s, as buffer %d no longer exists\n",
                                   e ? e->source.c_str() : "<unknown>", buffer);
        z->status = -1;
    }
    else
        Buffer_AddUser(buffer); // held for the job: a script cannot delete it meanwhile
    if (z->pending.fetch_sub(1) != 1) return 0;
    ForgetSave(z);
    if (z->status != 0)
    {
        for (ZipSaveEntry& each : z->entries)
            if (each.buffer != -1 && Buffer_Get(each.buffer)) Buffer_DropUser(each.buffer);
        FinishSave(z, -1);
        return 0;
    }
    if (!g_pJobManager || g_pJobManager->SubmitJob(BuildArchive, nullptr, z) < 0)
    {
        g_ConsoleOutput.Output("Couldn't start creation of zip: %s\n", z->output.c_str());
        for (ZipSaveEntry& each : z->entries)
            if (each.buffer != -1) Buffer_DropUser(each.buffer);
        FinishSave(z, -1);
    }
    return 0;
}
} // namespace

int32_t Zip_SaveAsync(const std::vector<std::pair<std::string, std::string>>& entries, const char* output,
                      std::shared_ptr<std::atomic<bool>> saving)
{
    if (entries.empty() || !output) return -1;
    auto* z = new ZipSave;
    z->output = output;
    z->saving = std::move(saving);
    if (z->saving) z->saving->store(true);
    for (const auto& [name, source] : entries)
        z->entries.push_back({name, source, -1});
    {
        std::lock_guard<std::mutex> hold(s_loadingLock);
        s_savesLoading.push_back(z);
    }
    // Held until every load is started, so no completion finishes the save early.
    z->pending = (int32_t)z->entries.size() + 1;
    for (ZipSaveEntry& e : z->entries)
    {
        e.buffer = Buffer_Create(0, eBuffer_Grow, 1);
        const int32_t id =
            e.buffer < 0 ? -1 : Buffer_LoadAsync(e.buffer, e.source.c_str(), 0, -1, SourceLoaded, z, nullptr, false, "");
        if (id < 0)
        {
            if (e.buffer >= 0) Buffer_Free(e.buffer);
            e.buffer = -1;
            z->pending.fetch_sub(1);
            continue;
        }
        if (z->id < 0) z->id = id;
    }
    if (z->id < 0)
    {
        ForgetSave(z);
        if (z->saving) z->saving->store(false);
        delete z;
        return -1;
    }
    const int32_t id = z->id;
    // The completions come in a later async pass on this thread: the last hold
    // goes now.
    if (z->pending.fetch_sub(1) == 1)
    {
        ForgetSave(z);
        FinishSave(z, -1);
    }
    return id;
}

void Zip_FreeSavingRequests()
{
    std::vector<ZipSave*> left;
    {
        std::lock_guard<std::mutex> hold(s_loadingLock);
        left.swap(s_savesLoading);
    }
    for (ZipSave* z : left)
    {
        for (ZipSaveEntry& e : z->entries)
            if (e.buffer != -1) Buffer_Free(e.buffer);
        if (z->saving) z->saving->store(false);
        delete z;
    }
}
