// The texture-load manager: brings texture pages that are not in the archive
// into memory, the pages of dynamic texture groups read from files in the save
// area (first) or the bundle.
//
// Three queues: page requests (one page from its file), group requests (every
// page of a group) and image requests (a sprite's frames, below). A request
// runs synchronously (to its final state inside the call) or asynchronously:
// then Process, called once per frame by the draw pass, advances every queued
// request by one step, file contents are decoded by the image codecs on job
// workers and the decoded pixels come back through OnImageDecoded; the main
// thread alone makes and uploads device textures.
//
// Page request states: 0 new, 1 start (find and read the file), 2 file read in
// flight, 3 data read (start the decode), 4 decoding, 5 make the texture from
// the data, 6 decoded pixels ready, 7 prefetch, 8 loaded, 9 cancelled, 10 done,
// 11 no page, 12 file missing or unreadable, 13 decoding failed. Group request
// states: 0 new, 1 waiting for the pages, 2 loaded, 3 cancelled, 4 done, 5 no
// group, 6 a page failed.
//
// "TextureLoadMutex" (recursive) guards the queues: every walk and search holds
// it, and the worker-side callbacks take it while they find and change their
// request, so a request never leaves a queue while a callback holds it. The
// fields a worker writes are atomics.
//
// File names come from the archive (directory, group name, slot, extension) and
// are used only when they stay inside the save area or the bundle: an absolute
// name or a ".." component is refused and the page fails.
#pragma once
#include <atomic>
#include <cstdint>

class Mutex;
struct CTexturePage;

struct TexturePageRequest
{
    int32_t id = 0;
    int32_t page = -1;
    uint8_t prefetch = 0;
    char* fileName = nullptr; // owned
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> dataSize{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0}, height{0};
    std::atomic<int32_t> decoderKind{-1}; // 1 PNG, 2 QOI, 3 GIF, 4 JPEG, 5 ASTC
    std::atomic<int32_t> state{0};
    uint8_t cancelled = 0;
    CTexturePage* pageRecord = nullptr;
    TexturePageRequest* next = nullptr;
    TexturePageRequest* previous = nullptr;
};

struct TextureGroupRequest
{
    int32_t id = 0;
    int32_t group = -1;
    uint8_t prefetch = 0;
    int32_t state = 0;
    uint8_t cancelled = 0;
    TextureGroupRequest* next = nullptr;
    TextureGroupRequest* previous = nullptr;
};

// One image load for a sprite (sprite_add_ext): made and queued by the sprite
// subsystem, fed by its file read or download and decoded on a job worker
// through its callbacks, finished and reported by the manager on the main
// thread. States: 0 new, 1 waiting for the data and the decode (or, for a
// request of one file per frame, for the sprite subsystem's reader to name the
// files), 2 frame files named (read them), 3 frames being read, 4 frames read
// (decode them), 5 frames being decoded, 6 ready (make the sprite), 7 made,
// 8 aborted, 9 cancelled, 10 reported, 11 done, 12 the sprite is gone or no
// frames, 13 no data, 14 undecodable, 15 the sprite could not be made. The event
// of kind 60 carries status 0, -2, -3, -4, -5 or -6 for 7, 8, 12, 13, 14 and 15;
// a cancelled request ends silently.
//
// A request of one file per frame (a skeleton's atlas pages) has a reader of the
// sprite subsystem's (released through g_TextureSprites with the request) that
// names the files; the manager reads them (save area first, then the bundle, each
// through the frame-read callback), a job waits for the reads, the manager starts
// a decode per frame under one task token, and a job that waits for the token
// makes the request ready.
struct TextureLoadRequest
{
    int32_t id = 0;
    int32_t sprite = -1;
    int32_t frames = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    uint8_t prefetch = 0;
    char* fileName = nullptr;            // owned; reported as "filename"
    int32_t httpStatus = 0;              // reported as "http_status"
    std::atomic<uint8_t*> data{nullptr}; // the encoded image (memory manager)
    std::atomic<int32_t> dataSize{0};
    std::atomic<uint8_t*> pixels{nullptr}; // decoded RGBA, released by its decoder
    std::atomic<int32_t> width{0}, height{0};
    std::atomic<int32_t> decoderKind{-1}; // 1 PNG, 2 QOI, 3 GIF, 4 JPEG
    std::atomic<int32_t> state{0};
    uint8_t cancelled = 0, aborted = 0, succeeded = 0;
    TextureLoadRequest* next = nullptr;
    TextureLoadRequest* previous = nullptr;
    // Frame files (see above). The reader writes the names before it sets state 2;
    // reads and decodes write the frame arrays at their own index only.
    void* reader = nullptr;
    uint8_t decode = 0; // 1: the frames are decoded on job workers (state 4)
    char** frameFiles = nullptr;
    int32_t frameFileCount = 0;
    uint8_t** frameData = nullptr;
    int32_t* frameSizes = nullptr;
    uint8_t** framePixels = nullptr;
    int32_t* frameWidths = nullptr;
    int32_t* frameHeights = nullptr;
    int32_t* frameKinds = nullptr; // the decoder that made a frame's pixels
    std::atomic<int32_t> pending{0};
    int32_t taskToken = -1;
};

// A copy of the name appended to the request's frame files; false when memory ran
// out. For the reader, before it sets state 2.
bool TextureLoad_AddFrameFile(TextureLoadRequest* request, const char* name);

// What a frame-file callback is handed: the request and the frame (and for a decode,
// the decoder's kind); the callee frees it.
struct TextureFrameContext
{
    int32_t id;
    int32_t frame;
    int32_t kind;
};

class TextureLoadManager
{
  public:
    TexturePageRequest* m_pageFirst = nullptr;
    TexturePageRequest* m_pageLast = nullptr;
    int32_t m_pageCount = 0;
    TextureGroupRequest* m_groupFirst = nullptr;
    TextureGroupRequest* m_groupLast = nullptr;
    int32_t m_groupCount = 0;
    uint8_t m_automaticLoading = 1;
    uint8_t m_debug = 0;
    uint8_t m_async = 1;
    int32_t m_defaultSprite = -1;
    Mutex* m_mutex = nullptr;
    uint8_t m_initialised = 0;
    uint32_t m_nextPageId = 0, m_nextGroupId = 0;
    TextureLoadRequest* m_imageFirst = nullptr;
    TextureLoadRequest* m_imageLast = nullptr;
    int32_t m_imageCount = 0;
    uint32_t m_nextImageId = 0;

    // Takes "TextureLoadMutex" (made with the named mutexes at start-up).
    void Init();
    // Every queued request freed (runner end, after the job workers stopped).
    void Shutdown();
    void Process();
    void ProcessPageRequests();
    void ProcessGroupRequests();
    void ProcessImageRequests();
    bool ProcessPageRequest(TexturePageRequest* request, bool async);
    bool ProcessGroupRequest(TextureGroupRequest* request, bool async);
    // Async: the first step queues a new image request. True on the step that
    // makes the sprite or reports its abort (states 7 and 8).
    bool ProcessRequest(TextureLoadRequest* request, bool async);
    bool LoadGroup(int32_t group, bool prefetch, bool async);
    bool UnloadGroup(int32_t group);
    void CancelPageRequests(int32_t page, bool alsoGroups);
    void CancelGroupRequests(int32_t group, bool alsoPages);
    static void OnFileLoaded(void* data, int32_t size, void* requestId);
    static void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* requestId);

    // Made on the caller's behalf (ids taken); the caller frees a synchronous one.
    TexturePageRequest* NewPageRequest(int32_t page, bool prefetch);
    TextureGroupRequest* NewGroupRequest(int32_t group, bool prefetch);
    static void FreePageRequest(TexturePageRequest* request);
    TextureLoadRequest* NewImageRequest(const char* fileName, int32_t sprite, int32_t frames, int32_t xOrigin,
                                        int32_t yOrigin, bool prefetch);
    static void FreeImageRequest(TextureLoadRequest* request);
    // The queued image request with that id, or null; call it holding the mutex
    // and keep it while the request is used.
    TextureLoadRequest* FindRequest(int32_t id);
    // Every queued image load for the sprite ends with status -2 (it was deleted).
    void AbortImageRequest(int32_t sprite);
    // Queued requests, searched under the mutex.
    bool HasPageRequest(int32_t page, bool prefetchOnly);
    bool HasGroupRequest(int32_t group, bool prefetchOnly);
    void Lock();
    void Unlock();

  private:
    TexturePageRequest* FindPage(int32_t id);
    bool StepPage(TexturePageRequest* r, bool async);
    bool StepGroup(TextureGroupRequest* r, bool async, bool* ended);
    bool StepImage(TextureLoadRequest* r, bool async);
    void ReadPageFile(TexturePageRequest* r, bool async);
    bool MakePageTexture(TexturePageRequest* r);
};

extern TextureLoadManager g_TextureLoadManager;

// What the texture loads ask of the sprites above them: whether a sprite still
// exists, an image request's decoded frames made into its sprite (false when
// that fails), the page of a sprite's first frame (the stand-in while a page
// loads; -1 when it has none), and the steps of requests of one file per frame. Files/Sprite/Sprite_Main.cpp fills this in before
// main; left empty there are no sprites.
struct TextureSprites
{
    bool (*exists)(int32_t sprite) = nullptr;
    bool (*finishLoad)(TextureLoadRequest* request) = nullptr;
    int32_t (*firstFramePage)(int32_t sprite) = nullptr;
    // Requests of one file per frame: a frame file's bytes arrived (memory manager,
    // or null; a TextureFrameContext as user), the job that waits for the reads and
    // the one that waits for the decodes (the request id as argument), a frame's
    // decode callback (a TextureFrameContext as user), and the reader let go with
    // its request.
    void (*frameLoaded)(void* data, int32_t size, void* context) = nullptr;
    void (*framesRead)(void* requestId) = nullptr;
    void (*frameDecoded)(uint8_t* pixels, int32_t width, int32_t height, void* context) = nullptr;
    void (*framesDecoded)(void* requestId) = nullptr;
    void (*releaseReader)(void* reader) = nullptr;
};
extern TextureSprites g_TextureSprites;

// Whether a file name taken from the archive stays inside the folder it is
// looked up in: not absolute, no ".." component, no backslash.
bool TextureLoad_IsConfinedName(const char* name);
