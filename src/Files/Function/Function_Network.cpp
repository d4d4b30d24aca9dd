// The network builtins (see the header).
#include "Files/Function/Function_Network.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Network/Network_Reliable.h"
#include "Files/Network/Network_Table.h"
#include "Platform/Console.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The bytes a send may read: the count clamped to the buffer's size; false for
// a missing buffer or a negative count.
bool SendRange(const RValue* args, int32_t bufferArg, int32_t countArg, const uint8_t** bytes, int32_t* count)
{
    // Callers give the argument positions, as the packet and UDP builtins place buffer and size
    // differently: 1 and 2 against 3 and 4.
    IBuffer* b = Buffer_Get(Arg_GetRefIndex(args, bufferArg, BUFFER_REF_TYPE, true));
    if (!b) return false;
    int32_t n = VXGI32(args, countArg);
    if (n < 0) return false;
    // Negative counts are gone by now, so the unsigned comparison holds. With a 100-byte buffer a
    // count of 250 becomes 100, and a count of 0 passes as an empty send.
    if ((uint32_t)n > b->Size()) n = (int32_t)b->Size();
    *bytes = b->Data();
    *count = n;
    return true;
}

// Builtins here store a default through this first and overwrite it when the work succeeds, so an
// early return needs no further step.
void Result(RValue& r, double v)
{
    RValue_SetReal(r, v);
}

void CreateSocket(RValue& result, int32_t kind, bool ext, int32_t localPort)
{
    Result(result, -1);
    Network_InitInterfaces();
    // Held until the function returns, so taking a slot and filling its table entry happen as one
    // step for other holders of the lock.
    NetworkLock lock;
    // Refused before a slot is taken, so there is nothing to undo.
    if (kind == eSocketType_bluetooth)
    {
        VM_Error("Error: Bluetooth not yet implemented");
        return;
    }
    const int32_t slot = Network_AllocSocketSlot();
    if (slot < 0)
    {
        VM_Error("Cannot allocate any more sockets");
        return;
    }
    vxSocket* s = new vxSocket(kind, NETWORK_SCRIPT_MESSAGE_LIMIT);
    s->id = slot;
    s->SetBufferSize(65536);
    // From here the table entry refers to the socket, so the failure path below goes through
    // FreeSocket with the slot and does not delete the object itself.
    Network_Entry(slot)->socket = s;
    // The ext form initialises every kind and binds to the given port. The plain form calls Init
    // only for datagram kinds; others get their slot without it.
    if (ext)
    {
        s->Init();
        // The descriptor is tested before BindAny is tried. Kind 3 skips both tests, so its
        // creation does not fail at this point.
        if (kind != 3 && (s->descriptor < 0 || s->BindAny(localPort) != 0))
        {
            FreeSocket(slot);
            return;
        }
    }
    else if (Network_IsDatagramKind(kind))
        s->Init();
    Result(result, slot);
}

void F_network_create_socket(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // The port is a filler: without ext, CreateSocket does not read it.
    CreateSocket(result, VXGI32(args, 0), false, 0);
}

void F_network_create_socket_ext(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    CreateSocket(result, VXGI32(args, 0), true, VXGI32(args, 1));
}

void CreateServer(RValue& result, RValue* args, bool raw)
{
    Result(result, -1);
    Network_InitInterfaces();
    const int32_t kind = VXGI32(args, 0), port = VXGI32(args, 1), maxClients = VXGI32(args, 2);
    NetworkLock lock;
    // The accepted range is 1 to 54: 54 passes, 55 and 0 are refused. All argument checks come
    // before the slot is allocated, so their returns leave the table unchanged.
    if (maxClients >= 55)
    {
        VM_Error("Maximum number of clients for server must be less than %d on this platform", 54);
        return;
    }
    if (maxClients < 1)
    {
        VM_Error("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (kind == eSocketType_bluetooth)
    {
        VM_Error("Error: Bluetooth not yet implemented");
        return;
    }
    if (kind == eSocketType_wss)
    {
        VM_Error("Error: WSS not yet implemented");
        return;
    }
    const int32_t slot = Network_AllocSocketSlot();
    if (slot < 0)
    {
        VM_Error("Cannot allocate anymore sockets");
        return;
    }
    vxServer* server = new vxServer(raw);
    SocketTableEntry* e = Network_Entry(slot);
    // The server is in its entry while Open runs, so a failed Open has to take it out again.
    e->server = server;
    if (server->Open(kind, port, maxClients, nullptr) != 0)
    {
        // The entry is cleared before the delete, so FreeSocket does not find a pointer to a
        // destroyed server.
        e->server = nullptr;
        delete server;
        FreeSocket(slot);
        return;
    }
    // The id is set and the slot returned only once the server is open; until then the result
    // stays -1.
    server->SetId(slot);
    Result(result, slot);
}

void F_network_create_server(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    CreateServer(result, args, false);
}

void F_network_create_server_raw(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    CreateServer(result, args, true);
}

// The socket of a used client entry, or null.
vxSocket* ClientSocket(int32_t index)
{
    // Null stands for an unused index and also for a server's entry, whose socket is null. The
    // connect builtins report both as an illegal socket index.
    SocketTableEntry* e = Network_UsedEntry(index);
    return e ? e->socket : nullptr;
}

// Forces asynchronous mode for one call.
struct AsyncForCall
{
    // The member initialiser runs before the constructor body, so saved holds the old flag. The
    // destructor puts it back on every way out, including an exception.
    bool saved = g_network_async_connect;
    AsyncForCall() { g_network_async_connect = true; }
    ~AsyncForCall() { g_network_async_connect = saved; }
};

void F_network_connect(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Result(result, 0);
    Network_InitInterfaces();
    // The count is checked before any argument is read.
    if (argc != 3)
    {
        VM_Error("Illegal argument count");
        return;
    }
    NetworkLock lock;
    vxSocket* s = ClientSocket(VXGI32(args, 0));
    if (!s)
    {
        VM_Error("Illegal socket index");
        return;
    }
    // Marks the socket as non-raw. The send builtins compare this flag and warn when a packet call
    // meets a raw socket, or the reverse.
    s->raw = false;
    // The last argument is true for the packet protocol; the raw connect builtins pass false. The
    // script gets the return value of ConnectWrap unchanged.
    Result(result, ConnectWrap(s, VXGS(args, 1), VXGI32(args, 2), true));
}

void F_network_connect_async(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Result(result, -1);
    Network_InitInterfaces();
    if (argc != 3)
    {
        VM_Error("Illegal argument count");
        return;
    }
    NetworkLock lock;
    const int32_t index = VXGI32(args, 0);
    vxSocket* s = ClientSocket(index);
    if (!s)
    {
        VM_Error("Illegal socket index");
        return;
    }
    // Declared after the lock and therefore destroyed before it, so the global flag is changed and
    // restored while the lock is held.
    AsyncForCall async;
    s->raw = false;
    // Success returns the socket index, not the status of ConnectWrap; a negative status leaves
    // -1.
    if (ConnectWrap(s, VXGS(args, 1), VXGI32(args, 2), true) >= 0) Result(result, index);
}

void F_network_connect_raw(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Result(result, -1);
    Network_InitInterfaces();
    NetworkLock lock;
    vxSocket* s = ClientSocket(VXGI32(args, 0));
    if (!s)
    {
        VM_Error("Illegal socket index");
        return;
    }
    s->raw = true;
    // Only the WebSocket kinds need ConnectWrap here; other kinds connect directly with no
    // protocol on top.
    if (s->kind == eSocketType_ws || s->kind == eSocketType_wss)
        Result(result, ConnectWrap(s, VXGS(args, 1), VXGI32(args, 2), false));
    else
        Result(result, s->Connect(VXGS(args, 1), VXGI32(args, 2)));
}

void F_network_connect_raw_async(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Result(result, -1);
    Network_InitInterfaces();
    NetworkLock lock;
    const int32_t index = VXGI32(args, 0);
    vxSocket* s = ClientSocket(index);
    if (!s)
    {
        VM_Error("Illegal socket index");
        return;
    }
    AsyncForCall async;
    s->raw = true;
    // The asynchronous raw form sends every kind through ConnectWrap, where the synchronous one
    // does so only for WebSockets.
    if (ConnectWrap(s, VXGS(args, 1), VXGI32(args, 2), false) >= 0) Result(result, index);
}

void F_network_send_packet(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Result(result, -1);
    NetworkLock lock;
    SocketTableEntry* e = Network_UsedEntry(VXGI32(args, 0));
    if (!e) return;
    // An unused index gives a silent -1, while a used entry without a socket is a server and gets
    // a console line. Neither raises a script error.
    if (!e->socket)
    {
        g_ConsoleOutput.Output("network_send_packet() - can only be used on TCP sockets (not servers)\n");
        return;
    }
    vxSocket* s = e->socket;
    if (Network_IsDatagramKind(s->kind))
    {
        g_ConsoleOutput.Output("network_send_packet() - can only be used on TCP sockets\n");
        return;
    }
    // Mixing the two APIs only prints a warning; the packet is still sent.
    if (s->raw)
        g_ConsoleOutput.Output("WARNING: network_send_packet() called on RAW socket - you appear to be "
                               "mixing raw/non-raw APIs.\n");
    const uint8_t* bytes = nullptr;
    int32_t count = 0;
    if (!SendRange(args, 1, 2, &bytes, &count)) return;
    // WebSocket kinds frame the data themselves. The third argument is true for a packet and false
    // in network_send_raw; the fourth, which that builtin sets from its text option, stays false.
    if (s->kind == eSocketType_ws || s->kind == eSocketType_wss)
        Result(result, s->SendFramed(bytes, count, true, false));
    else
        Result(result, s->SendPacket(bytes, count));
}

void F_network_send_raw(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Result(result, -1);
    NetworkLock lock;
    // The fourth argument is optional and defaults to 0. It is checked before the socket is looked
    // up, so a bad value raises its error even for an unused index.
    const int32_t options = argc >= 4 ? VXGI32(args, 3) : 0;
    if (argc >= 4)
    {
        // Bit 1 asks for binary and bit 2 for text, so 3 means both and gets its own message. 0, 1
        // and 2 pass; 4 or -1 fall to the general check below.
        if (options == 3)
        {
            VM_Error(
                "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
            return;
        }
        if (options > 3 || options < 0)
        {
            VM_Error("network_send_raw() - Invalid 'options' parameter");
            return;
        }
    }
    SocketTableEntry* e = Network_UsedEntry(VXGI32(args, 0));
    if (!e) return;
    if (!e->socket)
    {
        g_ConsoleOutput.Output("network_send_raw() - can only be used on TCP sockets (not servers)\n");
        return;
    }
    vxSocket* s = e->socket;
    if (Network_IsDatagramKind(s->kind))
    {
        g_ConsoleOutput.Output("network_send_raw() - can only be used on TCP sockets\n");
        return;
    }
    if (!s->raw)
        g_ConsoleOutput.Output("WARNING: network_send_raw() called on NON-RAW socket - you appear to be "
                               "mixing raw/non-raw APIs.\n");
    const uint8_t* bytes = nullptr;
    int32_t count = 0;
    if (!SendRange(args, 1, 2, &bytes, &count)) return;
    if (s->kind == eSocketType_ws || s->kind == eSocketType_wss)
    {
        // Only the text bit is passed on, so options 0 and 1 send the same way.
        Result(result, s->SendFramed(bytes, count, false, (options & 2) != 0));
        return;
    }
    // The error is raised, and under a catch the bytes still go out.
    struct SendAnyway
    {
        vxSocket* s;
        const uint8_t* bytes;
        int32_t count;
        RValue& result;
        // This is the only write for non-WebSocket sockets, so it also serves the ordinary case
        // with options 0, where no error is raised. It runs when the function is left, before the
        // earlier declared lock is released.
        ~SendAnyway() { RValue_SetReal(result, s->Write(bytes, count)); }
    } send{s, bytes, count, result};
    if (options & 1)
        VM_Error("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    else if (options & 2)
        VM_Error("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
}

void F_network_send_broadcast(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Result(result, -1);
    Network_InitInterfaces();
    NetworkLock lock;
    IBuffer* b = Buffer_Get(Arg_GetRefIndex(args, 2, BUFFER_REF_TYPE, true));
    // A missing buffer raises a script error, whereas a bad socket index below only prints to the
    // console.
    if (!b)
    {
        VM_Error("Illegal Buffer ID");
        return;
    }
    const int32_t index = VXGI32(args, 0);
    if (!Network_UsedEntry(index))
    {
        g_ConsoleOutput.Output("network_send_broadcast - invalid socket ID specified (%d)\n", (int)index);
        return;
    }
    vxSocket* s = Network_EntrySocket(index);
    if (!s || Network_IsStreamKind(s->kind))
    {
        g_ConsoleOutput.Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    // Registered with three arguments: without a size the whole buffer goes.
    int32_t count = argc >= 4 ? VXGI32(args, 3) : (int32_t)b->Size();
    if (count < 0) return;
    // The size is clamped to what the buffer holds, after negative counts have been turned away.
    if ((uint32_t)count > b->Size()) count = (int32_t)b->Size();
    const int32_t r = s->SendBroadcast(VXGI32(args, 1), b->Data(), count);
    // On success the script gets the byte count after clamping, not the value SendBroadcast
    // returned: asking for 100 bytes of a 64-byte buffer gives 64. Negative codes pass through.
    Result(result, r >= 0 ? count : r);
}

void SendUDP(RValue& result, RValue* args, bool framed, const char* name)
{
    Result(result, -1);
    NetworkLock lock;
    const int32_t index = VXGI32(args, 0);
    SocketTableEntry* e = Network_UsedEntry(index);
    const uint8_t* bytes = nullptr;
    int32_t count = 0;
    // Both tests leave the result at -1 without a message; the entry is tested first, so the
    // buffer is not looked up for an unused index.
    if (!e || !SendRange(args, 3, 4, &bytes, &count)) return;
    vxSocket* s = Network_EntrySocket(index);
    if (!s) return;
    if (Network_IsStreamKind(s->kind))
    {
        g_ConsoleOutput.Output("%s() - can only send UDP on UDP sockets\n", name);
        return;
    }
    // Reliable delivery applies only to framed sends on an entry with a socket of its own, once
    // option 2 of network_set_config has set the flag. The raw form bypasses it even then.
    if (framed && e->socket && s->reliableUdp)
    {
        Result(result, RELY_Send(index, VXGS(args, 1), VXGI32(args, 2), bytes, count));
        return;
    }
    Result(result, s->SendUDP(VXGS(args, 1), VXGI32(args, 2), bytes, count, framed));
}

void F_network_send_udp(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SendUDP(result, args, true, "network_send_udp");
}

void F_network_send_udp_raw(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SendUDP(result, args, false, "network_send_udp_raw");
}

void F_network_resolve(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Network_InitInterfaces();
    // The text is heap memory that this function must free once the result has been set. A null
    // becomes an empty string, and free accepts null. Unlike the senders above, this builtin takes
    // no NetworkLock.
    char* text = Network_ResolveToString(VXGS(args, 0));
    RValue_SetString(&result, text ? text : "");
    free(text);
}

void F_network_destroy(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // The index goes to FreeSocket unchecked, and the result is left as the caller set it.
    FreeSocket(VXGI32(args, 0));
}

void F_network_set_timeout(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Result(result, 0);
    NetworkLock lock;
    vxSocket* s = Network_EntrySocket(VXGI32(args, 0));
    if (!s) return;
    // Any non-zero status becomes -1. An index without a socket returned 0 above, so 0 does not
    // prove that a timeout was set.
    Result(result, s->SetTimeouts(VXGI32(args, 1), VXGI32(args, 2)) == 0 ? 0 : -1);
}

void F_network_set_config(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Result(result, 0);
    NetworkLock lock;
    const int32_t option = VXGI32(args, 0);
    // The builtin is registered with a variable argument count, so the socket index is read only
    // when it was passed.
    auto entry = [&]() { return argc >= 2 ? Network_UsedEntry(VXGI32(args, 1)) : nullptr; };
    switch (option)
    {
    // Options 0 and 1 change globals that apply to all sockets; the remaining ones act on the
    // socket named by the second argument.
    case 0: g_network_connect_timeout = VXGI32(args, 1); break;
    // The same flag that AsyncForCall raises for a single call.
    case 1: g_network_async_connect = VXGB(args, 1); break;
    case 2:
    case 3:
    {
        SocketTableEntry* e = entry();
        if (!e) break;
        if (!e->socket)
        {
            VM_Error(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                 : "unable to disable reliable UDP on a server it must be a socket");
            break;
        }
        // Option 2 sets the flag and 3 clears it; SendUDP reads it on each framed send.
        e->socket->reliableUdp = option == 2;
        break;
    }
    case 4:
    {
        vxSocket* s = argc >= 2 ? Network_EntrySocket(VXGI32(args, 1)) : nullptr;
        // The result is what DisableLinger returns, and stays 0 when there is no such socket.
        if (s) Result(result, s->DisableLinger());
        break;
    }
    case 5:
    {
        SocketTableEntry* e = entry();
        if (!e) break;
        if (!e->socket)
        {
            VM_Error("unable to set WS Protocol on a server it must be a socket");
            break;
        }
        // The socket owns this string, so the old one is freed before it is replaced. The new one
        // is a copy, independent of the script's string, and a null argument is stored as an empty
        // string.
        free(e->socket->webSocketProtocol);
        e->socket->webSocketProtocol = strdup(VXGS(args, 2) ? VXGS(args, 2) : "");
        break;
    }
    case 6:
    case 7:
    {
        vxSocket* s = argc >= 2 ? Network_EntrySocket(VXGI32(args, 1)) : nullptr;
        // Option 6 switches multicast on and 7 switches it off.
        if (s) s->SetMulticast(option == 6);
        break;
    }
    case 8:
    {
        vxSocket* s = argc >= 2 ? Network_EntrySocket(VXGI32(args, 1)) : nullptr;
        // Zero and negative sizes are both stored as 0: -5 becomes 0, 4096 stays 4096.
        if (s) s->maxMessageSize = VXGI32(args, 2) > 0 ? VXGI32(args, 2) : 0;
        break;
    }
    default:
        // An unknown option is the one case that sets -1 here, and it does so before the error is
        // raised so the value is already in place.
        Result(result, -1);
        VM_Error("network_set_config : unknown parameter");
        break;
    }
}
} // namespace

void InitNetworkingFunctions()
{
    // The table and interface state are reset before the builtins are registered, so scripts start
    // with no sockets.
    Network_ClearTable();
    Network_ResetInterfaces();
    g_NetworkDebug = g_CommandLineSettings.networkDebug;
    Function_Add("network_create_socket", F_network_create_socket, 1, false);
    Function_Add("network_create_socket_ext", F_network_create_socket_ext, 2, false);
    Function_Add("network_create_server", F_network_create_server, 3, false);
    Function_Add("network_create_server_raw", F_network_create_server_raw, 3, false);
    Function_Add("network_connect", F_network_connect, 3, false);
    Function_Add("network_connect_raw", F_network_connect_raw, 3, false);
    Function_Add("network_connect_async", F_network_connect_async, 3, false);
    Function_Add("network_connect_raw_async", F_network_connect_raw_async, 3, false);
    Function_Add("network_send_packet", F_network_send_packet, 3, false);
    // Registered with -1 because the count varies: the handler tests argc itself before reading
    // the optional fourth argument. network_set_config below is registered the same way.
    Function_Add("network_send_raw", F_network_send_raw, -1, false);
    Function_Add("network_send_broadcast", F_network_send_broadcast, 3, false);
    Function_Add("network_send_udp", F_network_send_udp, 5, false);
    Function_Add("network_send_udp_raw", F_network_send_udp_raw, 5, false);
    Function_Add("network_resolve", F_network_resolve, 1, false);
    Function_Add("network_destroy", F_network_destroy, 1, false);
    Function_Add("network_set_timeout", F_network_set_timeout, 3, false);
    Function_Add("network_set_config", F_network_set_config, -1, false);
}
