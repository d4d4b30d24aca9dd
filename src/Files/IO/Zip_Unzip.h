// ZIP extraction into the save area, and archives built in memory, over libzip.
//
// Entries are opened by index, so two names that differ only in case keep their
// own data. An entry is written below the destination only: a name that is
// absolute, that holds a ".." part between separators (checked on the name as
// stored, before any tidying) or that resolves outside the destination is
// skipped with "UNZIP: Suspicious zip entry file will be ignored", and so is an
// entry whose stated size no archive of this length can hold (a ratio of more
// than 1032 to 1, deflate's limit) or that gives more bytes than it states.
// Entries of size 0 (directories, empty files) write nothing; a file's missing
// directories are made when it is written.
//
// The asynchronous form loads the zip file through the buffer system, unpacks it
// on a job worker into one buffer per file (each held by a raised user count
// until its file is written), saves those buffers asynchronously from the main
// thread's job queue and posts one async event (kind 72, {"id", "status"}) when
// the last file is written: status 0 when every file was written, -1 when the
// zip could not be loaded or opened or any file failed. An archive with nothing
// to write still answers, at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Extracts the zip file at zipPath (a resolved path) below the save-area
// directory destination (a resolved path). The archive's entry count, skipped
// entries included; 0 when the archive cannot be opened.
int32_t Zip_Unzip(const char* zipPath, const char* destination);
// The same from bytes in memory (not kept); zipName names them in the message.
int32_t Zip_UnzipBytes(const void* data, int64_t length, const char* destination, const char* zipName);
// zip_unzip_async: the request id that its event carries, or -1 (raised inside a
// buffer async group).
int32_t Zip_UnzipAsync(const char* zipPath, const char* destination);
// True when path (base, a separator, an entry's name as stored) may be written:
// it starts with base (letter case aside) and a separator, its name does not
// start with "../" or "..\\", and it holds no "/../" or "\\..\\".
bool Zip_IsSafeEntry(const char* base, const char* path);
// Shutdown: requests whose zip file never finished loading are freed.
void Zip_FreeLoadingRequests();

// One file of an archive to build: its name inside the archive and its bytes.
struct ZipBuildEntry
{
    const char* name;
    const void* data;
    int64_t length;
};
// The bytes of a new archive holding the entries in order (deflated); an entry
// whose name the archive already holds, or that libzip refuses, is left out.
// False with libzip's message in *error when no archive could be made.
bool Zip_BuildArchive(const ZipBuildEntry* entries, int32_t count, std::vector<uint8_t>* out, std::string* error);

// zip_save in the background: each source (name in the archive, file name) is
// loaded by an asynchronous buffer load, the archive is built on a job worker
// once the last has loaded, and saved to output by an asynchronous buffer save;
// one event (kind 72, {"id", "status"}: 0, or -1 when a source could not be read
// or the archive not made or written) reports it. saving is set until that event
// is posted. The id of the first source's load, or -1 when none could start
// (nothing is posted then).
int32_t Zip_SaveAsync(const std::vector<std::pair<std::string, std::string>>& entries, const char* output,
                      std::shared_ptr<std::atomic<bool>> saving);
// Shutdown: saves whose sources never finished loading are freed.
void Zip_FreeSavingRequests();
