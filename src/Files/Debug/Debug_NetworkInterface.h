// The remote debugger's link: the debug server the authoring tool connects to
// (a vxServer whose clients are debugger-owned: out of the script's socket table,
// their packets handed to ProcessDebugPacket), the UDP ping that announces the
// runner, the packet dispatch and the request commands, pause, step, restart and
// quit, the service step the frame loop and the interpreter run, and the pause
// loop a breakpoint or a runtime error waits in.
//
// Every field of a request is read through a bounds-checked reader: a request
// that ends early ends its command with the not-found marker (u32 all ones), and
// nothing the tool sends is used as an address before the code table, the
// instance table or the live-object check vouches for it.
//
// The server listens on 127.0.0.1 unless options.ini names an address
// ("debugBindIP" under [iOS], our own key).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class vxServer;
class vxSocket;

// What a reply goes out through: the raw bytes on the tool's socket.
class DebugReplyWriter
{
  public:
    explicit DebugReplyWriter(vxSocket* socket) : m_socket(socket) {}
    virtual ~DebugReplyWriter() = default;
    virtual int32_t Write(const uint8_t* bytes, int32_t size);

  private:
    vxSocket* m_socket;
};

class DbgTCPServer
{
  public:
    // Tries port, then (fallback) the four after it; throws std::runtime_error
    // "Unable to create DbgTCPServer_Server" when none opens.
    DbgTCPServer(int32_t port, bool tryFallbackPorts, const char* bindAddress);
    virtual ~DbgTCPServer();
    virtual void Process();
    int32_t Port() const { return m_port; }

  private:
    vxServer* m_server = nullptr;
    int32_t m_port = 0;
};

struct DebugEvent
{
    uint16_t category;
    std::string text;
};

struct DebuggerState
{
    DbgTCPServer* server = nullptr;
    int32_t serverPort = 6502;
    std::string toolAddress;
    int32_t toolPort = 0;
    std::string bindAddress = "127.0.0.1";
    int32_t pingSocket = -1;
    bool pingSocketValid = false;
    int64_t lastPingTime = 0;
    bool connected = false;
    bool paused = false;
    bool waitingForDebugger = false;
    bool breakpointsReceived = false;
    bool restartPending = false;
    bool quitRequested = false;
    bool closing = false; // the window was closed: nothing waits any more
    bool framePacing = true;
    bool consoleMirror = false;
    std::string pendingOutput;
    std::vector<DebugEvent> events;
    bool eventsOverflowed = false;
    std::vector<float> frameRateSamples;
    std::string lastError;
    // The frame loop's figures the status reply carries.
    double realFrameRate = 0;
    int32_t framesLastSecond = 0;
    // The step state lives with the interpreter (g_VMDebugger), which reads it.
};
extern DebuggerState g_DebuggerState;

// What the debugger's waits (the start-up wait and the pause loop) ask of the
// host: its events are pumped while the game is held, a close request ends the
// wait (the host then ends the run: after the held frame, or before the first
// frame when it was the start-up wait), and the wait between two looks at the
// tool's socket is the host's. The host fills the table before main; without it
// nothing is pumped, no close is asked, and the wait sleeps.
struct DebugHostOps
{
    void (*pumpEvents)();
    bool (*closeRequested)();
    void (*idleWait)(int64_t microseconds);
};
extern DebugHostOps g_DebugHostOps;

inline constexpr uint32_t DEBUG_NOT_FOUND = 0xFFFFFFFFu;

struct RValue;
// A flex-panel node's description as a new struct (unset when the id names no
// node): the flex-panel builtins above fill it in before main.
extern void (*g_DebugFlexPanelExport)(int32_t id, RValue* out);

// Start-up: opens the server (prints "Start debug server2", "[DbgServer]Failed"
// on failure), the ping socket, and marks the game as waiting for the tool.
bool Debug_StartServer(int32_t port);
// Waits until the tool has sent its breakpoints (command 9) and the game is not held.
void Debug_WaitForDebugger();
// Closes the server and forgets everything (shutdown, relaunch, tests).
void Debug_Shutdown();
void Debug_InitRemoteInterface();
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void Debug_UpdateRemoteInterface();
bool Debug_PauseAndWait();
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
void Debug_SetPausedState(bool paused);
void Debug_RestartDone();
bool Debug_IsPaused();
// The tool's socket finished or lost its login (from vxServer).
void Debug_ClientConnected();
void Debug_ClientDisconnected();
void ProcessDebugPacket(DebugReplyWriter* writer, const uint8_t* packet, int32_t size);
void Debug_ProcessCommandPacket(uint32_t command, DebugReplyWriter* writer, const uint8_t* packet, int32_t size);
void Debug_SendNoReply(DebugReplyWriter* writer);
void Debug_SendVXDebug(DebugReplyWriter* writer);
// The bytes of the game's debug-information file (sent by command 21).
void Debug_SetDebugInfo(const uint8_t* bytes, size_t size);
// The file's instance-name list (INST) at index: the creation-code names of the
// placed instances, room instances first, then UI-layer instances; null when the
// file has no such entry.
const char* Debug_InstanceName(uint32_t index);

// Status reply helpers.
void Debug_LogEvent(uint16_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_AppendOutput(const char* text);
void Debug_NoteFrame(double realFrameRate, int32_t framesLastSecond);
void Debug_GetMemoryStats(uint64_t* inUse, uint64_t* pools, uint64_t* peak);
