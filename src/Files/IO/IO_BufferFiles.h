// Buffers and files: the file side of IBuffer::Save and IBuffer::Load (the
// g_BufferFiles entries, filled in here from the save area and the bundle), and
// the asynchronous save and load of buffers: buffer_save_async and
// buffer_load_async queue their work as a request on the asynchronous request
// list, optionally gathered into one named group (buffer_async_group_begin ..
// buffer_async_group_end); the files are read and written on the main thread in
// the frame's async pass, and the result reaches the scripts as async event 72
// with a map of "id", "status" and "error". The zip builtins use the same
// operations with callbacks of their own.
#pragma once
#include "Files/IO/Async_Event.h"

#include <cstdint>

inline constexpr int32_t ASYNC_EVENT_SAVE_LOAD = 72;

struct AsyncSaveLoadItem
{
    AsyncSaveLoadItem* next;
    int32_t bufferIndex;
    char* fileName; // own copy
    uint8_t* data;  // saves: a copy of the bytes; loads: null
    int32_t size;   // saves: bytes of data; loads: how many to copy, negative for all
    int32_t offset; // saves: start of the copied range; loads: where the bytes go
    void* value;    // the caller's, kept with the item
};

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT
{
  public:
    ASYNC_SAVE_LOAD_REQ_CONTEXT() = default;
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
    // The poll: every file of the request in one call, then done.
    static void Process(HTTP_REQ_CONTEXT* context);

    AsyncSaveLoadItem* items = nullptr; // handled head first: reverse order of submission
    char* groupName = nullptr;
    uint8_t isSave = 0;
    int32_t resultStatus = 1; // the map's "status": 0 once any file failed
    int32_t error = 0;
    uint8_t fromGroup = 0;
    uint8_t noGroupName = 0;
    void* fileUserData = nullptr;
};

extern char* g_AsyncGroupName; // the open group's name, null when none is open
extern AsyncSaveLoadItem* g_AsyncGroupSaves;
extern AsyncSaveLoadItem* g_AsyncGroupLoads;

// A request id, or -1 (misuse reported through VM_Error). groupMode gathers into
// the open group, or submits at once when none is open.
int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t length,
                         PFN_HTTP_PROCESS callback, void* value, void* userData, bool groupMode,
                         const char* groupName);
int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t length,
                         PFN_HTTP_PROCESS callback, void* value, void* userData, bool groupMode,
                         const char* groupName);
bool Buffer_InAsyncGroup();
int32_t AsyncSaveLoad_Submit(bool isSave, AsyncSaveLoadItem* items, const char* groupName, bool fromGroup,
                             PFN_HTTP_PROCESS callback, void* userData, bool clearLists);
// The default process callback: lowers the loads' user counts, builds the map; 72.
int32_t AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);

// Forgets any open group and its options (a relaunch), then registers the five
// asynchronous buffer builtins.
void InitBufferAsyncFunctions();
