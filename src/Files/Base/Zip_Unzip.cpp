// ZIP extraction (see the header).
#include "Files/Base/Zip_Unzip.h"

#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Directory.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Unpacks ZIP archives below a destination folder and builds archives in memory, both through
// libzip. Zip_Unzip loads a file and passes it to Zip_UnzipBytes, which opens it and lets Extract
// walk the entries; EntryPath decides where an entry goes and WriteEntry checks and writes its
// content. An entry that fails is skipped and the walk goes on, so the returned count can be lower
// than the number of entries. Zip_BuildArchive is independent of that path.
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
    // The resolved path is returned rather than joined, so the file is written at the very path
    // that was tested.
    return check;
}

bool WriteEntry(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const std::string& path, uint64_t limit)
{
    // An entry without a stated size is refused. The limit stays below INT32_MAX, so the cast of
    // got for LoadSave_WriteFile cannot overflow.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > limit) return false;
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) return false;
    // Grown as the data comes, so a stated size costs nothing until it is real.
    std::vector<char> data;
    char chunk[65536];
    zip_int64_t got = 0;
    bool ok = true;
    for (;;)
    {
        zip_int64_t n = zip_fread(zf, chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += n;
        // Tested before the chunk is appended, so data never grows past the stated size.
        if ((uint64_t)got > st.size)
        {
            ok = false; // more than the entry states
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    zip_fclose(zf);
    // A short entry is refused too, and nothing has reached the disk yet.
    if (!ok || (uint64_t)got != st.size) return false;
    // An archive may list a file without listing its folder, so the parent folders are created
    // first.
    size_t cut = path.find_last_of('/');
    if (cut != std::string::npos) Support_CreateDirectories(path.substr(0, cut).c_str());
    return LoadSave_WriteFile(path.c_str(), data.data(), (int32_t)got) == 1;
}

int32_t Extract(zip_t* za, uint64_t archiveLength, const char* destination)
{
    std::string root = destination;
    if (root.empty()) return 0;
    if (root.back() != '/') root += '/';
    // The limit applies to each entry: a 1,000-byte archive allows 1,032,000 bytes, and archives
    // above roughly 2 MB meet the fixed cap.
    const uint64_t limit = archiveLength * kMaxRatio > (uint64_t)INT32_MAX - 1 ? (uint64_t)INT32_MAX - 1
                                                                               : archiveLength * kMaxRatio;
    int32_t written = 0;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        zip_stat_t st;
        if (zip_stat_index(za, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        const std::string path = EntryPath(root, st.name);
        if (path.empty())
        {
            g_ConsoleOutput.Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", st.name);
            continue;
        }
        // EntryPath refuses empty names, so n is at least 1 and the last character exists.
        const size_t n = strlen(st.name);
        if (st.name[n - 1] == '/' || st.name[n - 1] == '\\')
        {
            // Folders that were created count towards the result as well as files.
            if (Support_CreateDirectories(path.c_str())) ++written;
            continue;
        }
        if (WriteEntry(za, (zip_uint64_t)i, st, path, limit))
            ++written;
        else
            g_ConsoleOutput.Output("UNZIP: Failed to write compressed file entry %s\n", st.name);
    }
    return written;
}
} // namespace

int32_t Zip_UnzipBytes(const void* data, int64_t length, const char* destination)
{
    if (!data || length <= 0 || !destination) return 0;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free data. It is read in place, so the caller's block must last
    // until zip_discard.
    zip_source_t* src = zip_source_buffer_create(data, (zip_uint64_t)length, 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!za)
    {
        g_ConsoleOutput.Output("Unable to open zip archive for decompression (%s)\n", zip_error_strerror(&error));
        // Only a successful open takes over the source; after a failed one it still has to be
        // freed here.
        if (src) zip_source_free(src);
        zip_error_fini(&error);
        return 0;
    }
    zip_error_fini(&error);
    const int32_t n = Extract(za, (uint64_t)length, destination);
    zip_discard(za);
    return n;
}

int32_t Zip_Unzip(const char* zipPath, const char* destination)
{
    int32_t length = 0;
    char* data = zipPath && zipPath[0] ? LoadSave_ReadFile(zipPath, &length) : nullptr;
    if (!data) return 0;
    const int32_t n = Zip_UnzipBytes(data, length, destination);
    // Freed only after extraction, because the archive reads straight from this block.
    MemMgr_Free(data);
    return n;
}

// The data of each entry must stay valid until zip_close, which is when libzip reads it. The error
// text is set only on failure.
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
    // zip_close gives up the archive's reference to store. This extra one keeps the finished bytes
    // reachable, and each way out below must release it.
    zip_source_keep(store); // read back after the close
    for (int32_t i = 0; i < count; ++i)
    {
        zip_source_t* s = zip_source_buffer(za, entries[i].data, (zip_uint64_t)entries[i].length, 0);
        // zip_file_add takes over the source only when it succeeds, so a refused one is released
        // here.
        if (s && zip_file_add(za, entries[i].name, s, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(s);
    }
    if (zip_close(za) != 0)
    {
        *error = zip_strerror(za);
        // A failed zip_close leaves the archive open. zip_discard drops its reference to store,
        // and the next line drops the kept one; the message had to be copied before za goes away.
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
        // A short read counts as a failure, not as a smaller archive.
        ok = n >= 0 && zip_source_read(store, out->data(), out->size()) == n;
        zip_source_close(store);
    }
    if (!ok) *error = "the archive could not be read back";
    zip_source_free(store);
    return ok;
}
