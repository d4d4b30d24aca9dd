// Input recording and playback (see the header).
#include "Files/IO/IO_Record.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

// Stores input state frame by frame in a growing buffer and later feeds it back into g_IO.
// InputRecord_Start writes a header that includes the random generator's state, InputRecord_Step
// appends one frame per call, and InputRecord_Save fills in the frame count, compresses the buffer
// and writes the file. InputRecord_Playback checks and loads such a file, after which
// InputRecord_Step overwrites g_IO from it until the data runs out. Frames carry no size or
// marker, so RecordFrame and PlayFrame must agree word for word.
InputRecorder g_InputRecorder;

namespace
{
// The bytes of the header before its text.
constexpr uint32_t HEADER_WORDS = 1 + 2 + 16 + 3;

// Every value takes a full four-byte word, even a one-byte flag, to match PlayCursor::Word.
void Put(IBuffer* b, int32_t v)
{
    b->WriteRaw(&v, 4, 1);
}

// Devices a frame carries: none, device 0, or all ten (bit 1 wins).
int32_t DeviceCount(int32_t flags)
{
    return (flags & 2) ? IO_DEVICES : (flags & 1) ? 1 : 0;
}

// A device takes 21 words; the keyboard takes 775 plus the new characters. With flags 5 and no
// typing, a frame is 21 + 775 = 796 words, or 3184 bytes. A change to this order needs the same
// change in both passes of PlayFrame and a new INPUT_RECORD_VERSION.
void RecordFrame(IBuffer* b)
{
    InputRecorder& r = g_InputRecorder;
    IOState& s = g_IO;
    for (int32_t d = 0; d < DeviceCount(r.flags); ++d)
    {
        Put(b, s.rawX[d]);
        Put(b, s.rawY[d]);
        Put(b, s.mouseLastButton[d]);
        Put(b, s.mouseButton[d]);
        for (int32_t i = d * IO_BUTTONS; i < (d + 1) * IO_BUTTONS; ++i)
        {
            Put(b, s.buttonDown[i]);
            Put(b, s.buttonReleased[i]);
            Put(b, s.buttonPressed[i]);
        }
        Put(b, s.wheelUp[d]);
        Put(b, s.wheelDown[d]);
    }
    if (r.flags & 4)
    {
        Put(b, s.lastKey);
        Put(b, s.currentKey);
        Put(b, (int32_t)s.lastChar);
        const int32_t length = s.keyboardStringLength;
        // Only the change in length is stored. Going from 3 to 5 characters gives n = 2 and writes
        // those at indices 3 and 4; going from 5 to 3 gives -2 and writes no characters.
        const int32_t n = length - r.lastTextLength;
        Put(b, n);
        for (int32_t i = length - (n > 0 ? n : 0); i < length; ++i)
            Put(b, (int32_t)s.workingString[i]);
        for (int32_t k = 0; k < IO_KEYS; ++k)
        {
            Put(b, s.keyDown[k]);
            Put(b, s.keyReleased[k]);
            Put(b, s.keyPressed[k]);
        }
        Put(b, s.noCodePressed);
        Put(b, s.noCodeReleased);
        Put(b, s.noCodeDown);
    }
    r.lastTextLength = s.keyboardStringLength;
}

// A bounded cursor over the play data: a read past the end fails and reads 0.
struct PlayCursor
{
    const uint8_t* data;
    uint32_t size;
    uint32_t at;
    // Stays false after the first failed read, so a caller may read many words and test it once at
    // the end.
    bool ok = true;
    int32_t Word()
    {
        // The test at > size comes first because size - at is unsigned and would wrap. With size
        // 10 and at 8, two bytes remain and the read fails.
        if (!ok || at > size || size - at < 4)
        {
            ok = false;
            return 0;
        }
        int32_t v;
        // Copied because a frame may start at an address that is not a multiple of four: the
        // header's text has any length.
        memcpy(&v, data + at, 4);
        at += 4;
        return v;
    }
    // Any non-zero word becomes 1, so the state's flag bytes hold only 0 or 1.
    uint8_t Flag() { return Word() != 0; }
};

// Reads one frame into the state; false (nothing changed) when the frame runs
// past the data.
bool PlayFrame(PlayCursor& c)
{
    const InputRecorder& r = g_InputRecorder;
    IOState& s = g_IO;
    // A dry pass first: a damaged frame changes nothing.
    {
        PlayCursor probe = c;
        // 21 words a device: two for position, two for buttons last and current, fifteen for the
        // five buttons' flags, two for the wheel.
        for (int32_t i = 0; i < DeviceCount(r.flags) * 21; ++i)
            probe.Word();
        if (r.flags & 4)
        {
            for (int32_t i = 0; i < 3; ++i)
                probe.Word();
            const int32_t n = probe.Word();
            // The characters must be in the data and fit the text.
            if (n > 0 && (uint32_t)n > (probe.size - probe.at) / 4) return false;
            // n is already bounded by the data left, so this sum cannot overflow. A negative n has
            // no characters behind it.
            for (int32_t i = 0; i < (n > 0 ? n : 0) + 3 * IO_KEYS + 3; ++i)
                probe.Word();
        }
        if (!probe.ok) return false;
    }
    for (int32_t d = 0; d < DeviceCount(r.flags); ++d)
    {
        // Declarators are initialised left to right, so x is read before y. As two arguments of
        // one call, the reads would have no fixed order.
        const int32_t x = c.Word(), y = c.Word();
        IO_SetRawMouse(d, x, y);
        s.mouseLastButton[d] = c.Word();
        s.mouseButton[d] = c.Word();
        for (int32_t i = d * IO_BUTTONS; i < (d + 1) * IO_BUTTONS; ++i)
        {
            s.buttonDown[i] = c.Flag();
            s.buttonReleased[i] = c.Flag();
            s.buttonPressed[i] = c.Flag();
        }
        s.wheelUp[d] = c.Flag();
        s.wheelDown[d] = c.Flag();
    }
    if (r.flags & 4)
    {
        s.lastKey = c.Word();
        s.currentKey = c.Word();
        s.lastChar = (uint32_t)c.Word();
        const int32_t n = c.Word();
        int32_t length = s.keyboardStringLength;
        for (int32_t i = 0; i < n; ++i)
        {
            const uint32_t ch = (uint32_t)c.Word();
            // The word is read even when the text is full; skipping it would shift all the reads
            // after it.
            if (length < IO_STRING_MAX) s.workingString[length++] = ch;
        }
        // A negative n removes characters from the end: length 5 with n = -2 leaves 3, and the
        // result never drops below 0.
        if (n < 0) length = length + n > 0 ? length + n : 0;
        s.keyboardStringLength = length;
        // The array has one element more than IO_STRING_MAX, so a full text still has room for its
        // terminator.
        s.workingString[length] = 0;
        // Published at once: the recorded frame showed the text in the frame it was
        // typed, and so does the replayed one.
        memcpy(s.keyboardString, s.workingString, sizeof s.keyboardString);
        for (int32_t k = 0; k < IO_KEYS; ++k)
        {
            s.keyDown[k] = c.Flag();
            s.keyReleased[k] = c.Flag();
            s.keyPressed[k] = c.Flag();
        }
        s.noCodePressed = c.Flag();
        s.noCodeReleased = c.Flag();
        s.noCodeDown = c.Flag();
    }
    return true;
}

void EndPlayback(int32_t size)
{
    g_ConsoleOutput.Output("Ending playback as we have reached the end of the buffer %d\n", (int)size);
    // The play buffer is not freed here; the next InputRecord_Playback replaces it.
    g_InputRecorder.playing = false;
    AsyncEvent_Post(AsyncMap_Create(1, "event_type", 0.0, "debug_input_playback_stopped"),
                    ASYNC_EVENT_SYSTEM);
}

void F_DebugInputRecord(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without an argument the flags are 0: frames are counted but carry no state.
    InputRecord_Start(argc > 0 ? VXGI32(args, 0) : 0);
}
void F_DebugInputSave(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    InputRecord_Save(argc > 0 ? VXGS(args, 0) : "");
}
void F_DebugInputPlayback(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    InputRecord_Playback(argc > 0 ? VXGS(args, 0) : "");
}
} // namespace

void InputRecord_Reset()
{
    InputRecorder& r = g_InputRecorder;
    // The text is owned memory, so its pointer is carried across the reset instead of being lost.
    char* text = r.text;
    r = InputRecorder{};
    r.text = text;
}

void InputRecord_Start(int32_t flags)
{
    InputRecorder& r = g_InputRecorder;
    if (r.playing)
    {
        g_ConsoleOutput.Output("Input already playing back, can't record\n");
        return;
    }
    if (r.recording)
    {
        g_ConsoleOutput.Output("Input already recording, can't record\n");
        return;
    }
    // A save that could not compress keeps its buffer, which blocks a new recording until a later
    // save releases it.
    if (r.recordBuffer != -1)
    {
        g_ConsoleOutput.Output("Record buffer already set, can't record\n");
        return;
    }
    r.recordBuffer = Buffer_Create(1024, eBuffer_Grow, 1);
    IBuffer* b = Buffer_Get(r.recordBuffer);
    if (!b)
    {
        r.recordBuffer = -1;
        return;
    }
    r.recording = true;
    r.flags = flags;
    // Saved so that playback can restore the generator and scripts draw the same random numbers as
    // in the recorded run.
    CRandomState random;
    Random_SaveState(&random);
    Put(b, INPUT_RECORD_VERSION);
    Put(b, random.seed);
    Put(b, random.index);
    for (uint32_t w : random.words)
        Put(b, (int32_t)w);
    Put(b, r.reserved);
    // The count is unknown until the end, so its position is kept and a 0 written there for
    // InputRecord_Save to overwrite.
    r.frameCountPosition = (int32_t)b->Position();
    r.frameCount = 0;
    Put(b, 0);
    Put(b, flags);
    b->WriteString(r.text ? r.text : "");
    r.framesDone = 0;
    // The first frame's text change is measured from here, so text typed before the recording is
    // not stored.
    r.lastTextLength = g_IO.keyboardStringLength;
}

void InputRecord_Save(const char* name)
{
    InputRecorder& r = g_InputRecorder;
    // Cleared before the buffer is looked up, so recording ends even when the save fails.
    r.recording = false;
    IBuffer* b = Buffer_Get(r.recordBuffer);
    if (!b)
    {
        g_ConsoleOutput.Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    memcpy(b->Data() + r.frameCountPosition, &r.frameCount, 4);
    b->Seek(b->UsedSize());
    int32_t length = 0;
    uint8_t* packed = b->Compress(0, (int32_t)b->UsedSize(), &length);
    if (!packed)
    {
        g_ConsoleOutput.Output("Unable to Compress buffer\n");
        return;
    }
    if (!LoadSave_WriteFile(name, packed, length))
        g_ConsoleOutput.Output("Unable to save input recording %s\n", name ? name : "");
    // Reached whether or not the write succeeded, so a new recording can start in either case.
    MemMgr_Free(packed);
    Buffer_Free(r.recordBuffer);
    r.recordBuffer = -1;
}

void InputRecord_Playback(const char* name)
{
    InputRecorder& r = g_InputRecorder;
    int32_t fileLength = 0;
    char* file = nullptr;
    // A bundle file wins over a save-area file of the same name.
    if (name && LoadSave_BundleFileExists(name))
        file = LoadSave_ReadBundleFile(name, &fileLength);
    else if (name && LoadSave_SaveFileExists(name))
        file = LoadSave_ReadSaveFile(name, &fileLength);
    if (!file)
    {
        g_ConsoleOutput.Output("Unable to load file unable to playback input %s\n", name ? name : "");
        return;
    }
    // The file bytes in a fixed buffer of their own, decompressed.
    IBuffer packed;
    packed.Wrap(file, fileLength, eBuffer_Fixed, 1, true);
    packed.m_UsedSize = (uint32_t)fileLength;
    int32_t size = 0;
    // An empty file is not decompressed; data stays null and is reported as damaged below.
    uint8_t* data = fileLength > 0 ? packed.Decompress(&size) : nullptr;
    // Everything is checked before anything is replaced.
    PlayCursor c{data, (uint32_t)(data ? size : 0), 0};
    int32_t header[HEADER_WORDS];
    for (int32_t& w : header)
        w = c.Word();
    const char* text = nullptr;
    if (c.ok)
    {
        // The terminator must lie inside the data, or the strlen further down would run past its
        // end.
        const void* nul = memchr(data + c.at, 0, (size_t)size - c.at);
        if (nul)
        {
            text = (const char*)data + c.at;
            c.at = (uint32_t)((const uint8_t*)nul - data) + 1;
        }
    }
    if (!data || !c.ok || !text)
    {
        g_ConsoleOutput.Output("Damaged input playback %s, not played\n", name ? name : "");
        MemMgr_Free(data);
        return;
    }
    if (header[0] != INPUT_RECORD_VERSION)
    {
        g_ConsoleOutput.Output("Version mismatch in input playback %d to %d \n", (int)header[0],
                               (int)INPUT_RECORD_VERSION);
        MemMgr_Free(data);
        return;
    }
    // The cast also catches negative values: -1 becomes 4294967295. Valid indices are 0 to 15, one
    // for each of the 16 words.
    if ((uint32_t)header[2] >= 16)
    {
        g_ConsoleOutput.Output("Damaged input playback %s: random index %u, not played\n", name ? name : "",
                               (unsigned)header[2]);
        MemMgr_Free(data);
        return;
    }
    // Freed only after all the checks, so a damaged file leaves an earlier playback's data in
    // place.
    if (r.playBuffer != -1) Buffer_Free(r.playBuffer);
    r.playBuffer = Buffer_CreateFromMemory(data, size, true, eBuffer_Fixed, 1);
    if (r.playBuffer < 0)
    {
        MemMgr_Free(data);
        return;
    }
    r.playDataSize = size;
    CRandomState random;
    random.seed = header[1];
    random.index = header[2];
    // Header words 3 to 18 hold the generator's words; word 19, the reserved one, is not read
    // back. Words 20 and 21 are the frame count and the flags.
    for (int32_t i = 0; i < 16; ++i)
        random.words[i] = (uint32_t)header[3 + i];
    Random_RestoreState(&random);
    r.frameCount = header[20];
    r.flags = header[21];
    MemMgr_Free(r.text);
    const size_t n = strlen(text);
    // A copy, because text points into the play buffer's data, which a later playback frees.
    r.text = (char*)MemMgr_Alloc(n + 1);
    if (r.text) memcpy(r.text, text, n + 1);
    // Frames start right after the text's terminator: 22 header words are 88 bytes, so an empty
    // text puts the first frame at 89.
    r.playPosition = c.at;
    r.framesDone = 0;
    g_ConsoleOutput.Output("Found input playback of %d frames \n", (int)r.frameCount);
    if (r.playing)
    {
        g_ConsoleOutput.Output("Input already playing back\n");
        return;
    }
    if (r.recording)
    {
        g_ConsoleOutput.Output("Input already recording, can't playback\n");
        return;
    }
    r.playing = true;
}

void InputRecord_Step()
{
    InputRecorder& r = g_InputRecorder;
    // Recording is tested first, so a step never both records and plays.
    if (r.recording)
    {
        IBuffer* b = Buffer_Get(r.recordBuffer);
        if (!b)
        {
            g_ConsoleOutput.Output("Unable to find RecordBuffer, can't record frame\n");
            return;
        }
        ++r.frameCount;
        ++r.framesDone;
        RecordFrame(b);
        return;
    }
    if (!r.playing) return;
    IBuffer* b = Buffer_Get(r.playBuffer);
    if (!b)
    {
        g_ConsoleOutput.Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // Playback ends once 16 bytes or fewer remain. The signed 64-bit compare matters for tiny
    // data: a size of 10 gives -6 and ends at once, where unsigned arithmetic would wrap to a huge
    // limit.
    if ((int64_t)r.playPosition >= (int64_t)r.playDataSize - 16)
    {
        EndPlayback(r.playDataSize);
        return;
    }
    PlayCursor c{b->Data(), (uint32_t)r.playDataSize, r.playPosition};
    if (!PlayFrame(c))
    {
        EndPlayback(r.playDataSize);
        return;
    }
    // The cursor works on a copy of the position, so only a fully read frame moves playback on.
    r.playPosition = c.at;
    ++r.framesDone;
}

// Registers the script names; their wrappers replace a missing argument with 0 or an empty name.
void InitInputRecordFunctions()
{
    Function_Add("debug_input_record", F_DebugInputRecord, 1, false);
    Function_Add("debug_input_save", F_DebugInputSave, 1, false);
    Function_Add("debug_input_playback", F_DebugInputPlayback, 1, false);
}
