// Receiving: draining the operating-system socket into the receive buffer,
// cutting server-side WebSocket frames, and UnpackLFS, which cuts the stream into
// engine packets. Partial packets and frames wait for the next read; over-size
// ones are dropped across as many reads as they take. Every length read from the
// wire is checked (in 64 bits) against what arrived before a byte is touched.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Reliable.h"
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_WebSocketClient.h"
#include "Files/Network/Network_Table.h"
#include "Platform/Console.h"

#include <cstring>

namespace
{
// A request larger than this without its blank line is handed on as it is (and fails).
constexpr size_t UPGRADE_REQUEST_LIMIT = 16384;

void Keep(std::vector<uint8_t>& into, const uint8_t* start, const uint8_t* end)
{
    into.assign(start, end);
}

// Drops what an over-size packet still owes; false when nothing is left.
void SkipBytes(int64_t& skip, uint8_t** start, uint8_t* end)
{
    if (skip <= 0) return;
    const int64_t here = end - *start;
    const int64_t n = skip < here ? skip : here;
    *start += n;
    skip -= n;
}

// pending (if any) followed by [*start, *end) as the region to cut, in the
// socket's joined buffer so that later writes to pending cannot move it.
void Join(std::vector<uint8_t>& pending, std::vector<uint8_t>& joined, uint8_t** start, uint8_t** end)
{
    if (pending.empty()) return;
    pending.insert(pending.end(), *start, *end);
    joined.swap(pending);
    pending.clear();
    *start = joined.data();
    *end = joined.data() + joined.size();
}

bool HasBlankLine(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (p[i] == '\n' && p[i + 1] == '\n') return true;
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return true;
    }
    return false;
}
} // namespace

bool UnpackLFS(vxSocket* s, uint8_t** start, uint8_t** end, uint8_t** bytes, int32_t* length)
{
    *bytes = nullptr;
    *length = 0;
    const bool datagram = Network_IsDatagramKind(s->kind);
    if (datagram) s->skipBytes = 0; // each datagram stands alone: nothing carries over
    SkipBytes(s->skipBytes, start, *end);
    if (!datagram) Join(s->pending, s->joined, start, end);

    if (s->owningServer && s->state == eSocketState_WaitAnswer)
    {
        if (*end - *start >= HANDSHAKE_ANSWER_SIZE)
        {
            *bytes = *start;
            *length = HANDSHAKE_ANSWER_SIZE;
            *start += HANDSHAKE_ANSWER_SIZE;
            return true;
        }
        Keep(s->pending, *start, *end);
        *start = *end;
        return false;
    }
    if (s->owningServer && s->state == eSocketState_WaitUpgrade)
    {
        const size_t n = (size_t)(*end - *start);
        if (n == 0) return false;
        // The request may come in pieces: it is whole at its blank line.
        if (!HasBlankLine(*start, n) && n < UPGRADE_REQUEST_LIMIT)
        {
            Keep(s->pending, *start, *end);
            *start = *end;
            return false;
        }
        *bytes = *start;
        *length = (int32_t)n;
        *start = *end;
        return true;
    }

    const bool rawStream = !datagram && s->raw;
    if (!rawStream)
    {
        while (*end - *start >= (int64_t)LFS_HEADER_SIZE)
        {
            const uint32_t magic = Network_GetU32(*start);
            const uint32_t headerSize = Network_GetU32(*start + 4);
            const int64_t declared = (int32_t)Network_GetU32(*start + 8);
            const int64_t here = *end - *start;
            int64_t whole = -1; // header and payload together
            if (magic == LFS_PACKET_MAGIC && headerSize == LFS_HEADER_SIZE && declared >= 0)
                whole = declared + LFS_HEADER_SIZE;
            else if (magic == DEBUG_PACKET_MAGIC && headerSize == DEBUG_HEADER_SIZE &&
                     declared >= DEBUG_REQUEST_HEADER_SIZE)
                whole = declared; // the size counts the 16-byte header (the 44 is only a mark)
            if (whole < 0)
            {
                if (datagram) break;
                g_ConsoleOutput.Output("WARNING: Discarding malformed data on socket %d - are you mixing "
                                       "raw/non-raw network APIs?\n",
                                       (int)s->id);
                *start = *end;
                return false;
            }
            const int64_t payload = magic == LFS_PACKET_MAGIC ? declared : declared - DEBUG_REQUEST_HEADER_SIZE;
            if (payload > s->maxMessageSize)
            {
                g_ConsoleOutput.Output(
                    "WARNING: Discarding %d byte message on socket %d - use network_set_config() "
                    "to increase message size limit\n",
                    (int)payload, (int)s->id);
                if (whole > here)
                {
                    if (!datagram) s->skipBytes = whole - here;
                    *start = *end;
                    return false;
                }
                *start += whole;
                continue;
            }
            if (whole > here) break; // the rest has not arrived
            if (magic == LFS_PACKET_MAGIC)
            {
                *bytes = *start + LFS_HEADER_SIZE;
                *length = (int32_t)declared;
            }
            else
            {
                *bytes = *start; // the debugger's packets pass whole
                *length = (int32_t)whole;
            }
            *start += whole;
            return true;
        }
    }
    if (datagram)
    {
        *bytes = *start;
        *length = (int32_t)(*end - *start);
        *start = *end;
        return true;
    }
    if (rawStream)
    {
        if (*end == *start) return false;
        *bytes = *start;
        *length = (int32_t)(*end - *start);
        *start = *end;
        return true;
    }
    Keep(s->pending, *start, *end);
    *start = *end;
    return false;
}

bool vxSocket::ReceiveWebSocketFrames(uint8_t** start, uint8_t** end, uint8_t** bytes, int32_t* length,
                                      bool* isText, int32_t* budget)
{
    *bytes = nullptr;
    *length = 0;
    *isText = false;
    SkipBytes(frameSkipBytes, start, *end);
    if (state == eSocketState_WaitUpgrade || kind != eSocketType_ws)
    {
        if (*end == *start) return false;
        *bytes = *start;
        *length = (int32_t)(*end - *start);
        *start = *end;
        return true;
    }
    Join(frameRest, frameJoined, start, end);
    while (*end > *start)
    {
        if (*budget <= 0)
        {
            backlog = true;
            break;
        }
        uint8_t* p = *start;
        const int64_t here = *end - p;
        if (here < 2) break;
        const bool final = (p[0] & 0x80) != 0;
        const int32_t opcode = p[0] & 0x0F;
        const bool masked = (p[1] & 0x80) != 0;
        uint64_t declared = p[1] & 0x7F;
        int64_t headerSize = 2;
        if (declared == 126)
        {
            if (here < 4) break;
            declared = ((uint64_t)p[2] << 8) | p[3];
            headerSize = 4;
        }
        else if (declared == 127)
        {
            if (here < 10) break;
            declared = 0;
            for (int i = 0; i < 8; ++i)
                declared = (declared << 8) | p[2 + i];
            headerSize = 10;
        }
        const int64_t maskAt = headerSize;
        if (masked) headerSize += 4;
        if (here < headerSize) break;
        const bool data = opcode == 0 || opcode == 1 || opcode == 2;
        const bool control = opcode == 8 || opcode == 9 || opcode == 10;
        if (!data && !control)
        {
            g_ConsoleOutput.Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                   (int)id, (int)opcode, (unsigned)p[0],
                                   (int)(declared > 0x7FFFFFFF ? -1 : (int64_t)declared));
            dropRequested = true;
            *start = *end;
            return false;
        }
        if (control && (declared > 125 || !final))
        {
            g_ConsoleOutput.Output("Socket(%d): Malformed WebSocket control frame (opcode %d, length %lld)\n",
                                   (int)id, (int)opcode,
                                   (long long)(declared > 0x7FFFFFFF ? -1 : (int64_t)declared));
            dropRequested = true;
            *start = *end;
            return false;
        }
        const int64_t limit = maxMessageSize > 0 ? maxMessageSize : 0;
        if (data && declared > (uint64_t)limit)
        {
            g_ConsoleOutput.Output(
                "WARNING: Discarding %d byte message on socket %d - use network_set_config() to "
                "increase message size limit\n",
                (int)(declared > 0x7FFFFFFF ? -1 : (int64_t)declared), (int)id);
            const uint64_t available = (uint64_t)(here - headerSize);
            if (declared > available)
            {
                // Up to 2^64 - 1: the skip saturates rather than wrapping negative.
                const uint64_t missing = declared - available;
                frameSkipBytes = missing > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)missing;
                *start = *end;
                return false;
            }
            *start += headerSize + (int64_t)declared;
            --*budget;
            continue;
        }
        const int64_t payloadLength = (int64_t)declared; // at most the limit or 125 here
        if (here - headerSize < payloadLength) break;
        uint8_t* payload = p + headerSize;
        if (masked)
            for (int64_t i = 0; i < payloadLength; ++i)
                payload[i] ^= p[maskAt + (i & 3)];
        *start += headerSize + payloadLength;
        --*budget;
        if (opcode == 9)
        {
            const int32_t size =
                EncodeWebSocketFrame(10, payload, (int32_t)payloadLength, nullptr, nullptr, 0);
            if ((int32_t)sendScratch.size() < size) sendScratch.resize((size_t)size);
            EncodeWebSocketFrame(10, payload, (int32_t)payloadLength, nullptr, sendScratch.data(), size);
            Write(sendScratch.data(), size);
            continue;
        }
        if (opcode == 10) continue;
        if (opcode == 8)
        {
            if (payloadLength > 2)
                g_ConsoleOutput.Output("Socket(%d): Connection closed, error code %d.\n", (int)id,
                                       (int)((payload[0] << 8) | payload[1]));
            else
                g_ConsoleOutput.Output("Socket(%d): Connection closed, no error.\n", (int)id);
            // Nothing may follow a close: the server lets the connection go.
            dropRequested = true;
            *start = *end;
            return false;
        }
        if (opcode != 0) messageIsText = opcode == 1;
        if (final && opcode != 0)
        {
            messageLength = 0;
            *bytes = payload;
            *length = (int32_t)payloadLength;
            *isText = messageIsText;
            return true;
        }
        if (opcode != 0) messageLength = 0; // a first fragment starts afresh
        if ((int64_t)messageLength + payloadLength > limit)
        {
            g_ConsoleOutput.Output(
                "WARNING: Discarding %d byte message on socket %d - use network_set_config() to "
                "increase message size limit\n",
                (int)((int64_t)messageLength + payloadLength), (int)id);
            messageLength = 0;
            continue;
        }
        if (messageAssembly.size() < (size_t)messageLength + (size_t)payloadLength)
            messageAssembly.resize((size_t)messageLength + (size_t)payloadLength);
        if (payloadLength) memcpy(messageAssembly.data() + messageLength, payload, (size_t)payloadLength);
        messageLength += (int32_t)payloadLength;
        if (final)
        {
            *bytes = messageAssembly.data();
            *length = messageLength;
            *isText = messageIsText;
            messageLength = 0;
            return true;
        }
    }
    if (*end > *start) Keep(frameRest, *start, *end);
    *start = *end;
    return false;
}

namespace
{
void HandOn(vxSocket* s, vxServer* server, const uint8_t* bytes, int32_t length, const int32_t* messageType)
{
    if (server)
        server->HandleClientData(s, bytes, length, messageType);
    else
        s->PostReceived(length, bytes, messageType);
}
} // namespace

bool vxSocket::ReceiveStream(vxServer* server)
{
    if ((kind == eSocketType_ws || kind == eSocketType_wss) && !owningServer)
    {
        RawWebSocketClient* c = webSocketClient;
        if (!c) return false;
        // A bounded share a pass: the rest waits in the socket for the next frames.
        c->BeginPass();
        int32_t delivered = 0;
        const uint8_t* message = nullptr;
        int32_t messageLength = 0;
        bool text = false;
        while (delivered < WEBSOCKET_PASS_MESSAGES && c->ReceiveMessage(&message, &messageLength, &text))
        {
            ++delivered;
            const int32_t type = text ? 2 : 1;
            // A raw socket's message is the data, an empty one too.
            if (raw)
            {
                HandOn(this, server, message, messageLength, &type);
                continue;
            }
            // Engine packets run across messages; the client reuses its message
            // buffer at the next receive: cut from a copy.
            std::vector<uint8_t> copy(message, message + messageLength);
            uint8_t* ms = copy.data();
            uint8_t* me = ms + copy.size();
            uint8_t* packet = nullptr;
            int32_t packetLength = 0;
            while (UnpackLFS(this, &ms, &me, &packet, &packetLength))
                HandOn(this, server, packet, packetLength, &type);
        }
        if (c->Closing()) c->ServiceClosing();
        return delivered > 0;
    }
    // A pass that left packets cut but not handed on hands them on first, without
    // reading: the socket's own buffer waits until they are gone.
    std::vector<uint8_t> bytesRead;
    if (!backlog)
    {
        if (receiveBuffer.empty() || BytesAvailable() <= 0) return false;
        int32_t filled = 0;
        while (filled < NETWORK_FRAME_READ_BYTES)
        {
            int32_t want = BytesAvailable();
            if (want <= 0) break;
            if (want > NETWORK_FRAME_READ_BYTES - filled) want = NETWORK_FRAME_READ_BYTES - filled;
            if ((size_t)filled + (size_t)want > receiveBuffer.size())
                receiveBuffer.resize((size_t)filled + (size_t)want + 16384);
            const int32_t r = Read(receiveBuffer.data() + filled, want, 0);
            if (r <= 0) break;
            filled += r;
            if (r == want) break;
        }
        if (filled <= 0) return false;
        // The buffer may be handed to scripts and grow under later reads: work on a copy.
        bytesRead.assign(receiveBuffer.begin(), receiveBuffer.begin() + filled);
    }
    backlog = false;
    uint8_t* start = bytesRead.data();
    uint8_t* end = start + bytesRead.size();
    // A server can drop this socket while its messages are handed on: stop then.
    auto alive = [&]() { return !server || (server->sockets && server->sockets->Contains(this)); };
    int32_t left = NETWORK_FRAME_PACKETS;
    // Cuts and hands on the packets of [*from, *to) within the budget (type: the
    // message type, null for a plain stream); what is left when the budget runs out
    // goes back in front of pending, for the next pass. False when the socket went.
    auto handOn = [&](uint8_t** from, uint8_t** to, const int32_t* type)
    {
        uint8_t* packet = nullptr;
        int32_t packetLength = 0;
        // The rest is cut in the state each leaves.
        while (left > 0 && alive() && UnpackLFS(this, from, to, &packet, &packetLength))
        {
            HandOn(this, server, packet, packetLength, type);
            --left;
        }
        if (!alive()) return false;
        if (left == 0 && *from != *to)
        {
            pending.insert(pending.begin(), *from, *to);
            backlog = true;
        }
        return true;
    };
    if (owningServer && kind == eSocketType_ws)
    {
        // What the last pass left cut out of a message comes before new frames;
        // when it runs out of budget again, the frames wait in frameRest as they were.
        if (!pending.empty())
        {
            const int32_t type = backlogType;
            uint8_t* bs = nullptr;
            uint8_t* be = nullptr;
            if (!handOn(&bs, &be, &type)) return true;
            if (left == 0)
            {
                if (!frameRest.empty()) backlog = true;
                return true;
            }
        }
        uint8_t* message = nullptr;
        int32_t messageLength = 0;
        bool text = false;
        while (left > 0 && alive() && ReceiveWebSocketFrames(&start, &end, &message, &messageLength, &text, &left))
        {
            // The message may live in this socket's buffers: cut it from a copy.
            std::vector<uint8_t> copy(message, message + messageLength);
            uint8_t* ms = copy.data();
            uint8_t* me = ms + copy.size();
            const int32_t type = text ? 2 : 1;
            if (!handOn(&ms, &me, &type)) return true;
            if (left == 0)
            {
                // The frames not cut yet wait in frameRest.
                backlogType = type;
                if (start != end) frameRest.insert(frameRest.begin(), start, end);
                if (!frameRest.empty()) backlog = true;
                return true;
            }
        }
        return true;
    }
    handOn(&start, &end, nullptr);
    return true;
}

void vxSocket::ReceiveDatagram()
{
    // Datagrams past the frame's budget wait in the kernel (which drops what its
    // buffer cannot hold, as datagrams go).
    for (int32_t left = NETWORK_FRAME_PACKETS; left > 0; --left)
    {
        const int32_t waiting = BytesAvailable();
        if (waiting <= 0) break;
        if ((size_t)waiting > receiveBuffer.size())
            receiveBuffer.resize(receiveBuffer.size() + 32768 > (size_t)waiting ? receiveBuffer.size() + 32768
                                                                                : (size_t)waiting);
        const char* from = nullptr;
        int32_t fromPort = 0;
        const int32_t r = ReadFrom(receiveBuffer.data(), (int32_t)receiveBuffer.size(), 0, &from, &fromPort);
        if (r <= 0) break;
        snprintf(addressText, sizeof addressText, "%s", from ? from : "");
        port = fromPort;
        if (reliableUdp)
        {
            // The payload travels without the engine header: it is the message.
            int32_t payloadLength = 0;
            const uint8_t* payload =
                RELY_Receive(id, receiveBuffer.data(), r, addressText, port, &payloadLength);
            if (payload)
            {
                const std::vector<uint8_t> copy(payload, payload + payloadLength);
                PostReceived(payloadLength, copy.data(), nullptr);
            }
            continue;
        }
        uint8_t* start = receiveBuffer.data();
        uint8_t* end = start + r;
        uint8_t* message = nullptr;
        int32_t length = 0;
        if (!UnpackLFS(this, &start, &end, &message, &length))
        {
            g_ConsoleOutput.Output("Got a UDP packet, but UnpackLFS() didn't like it, dropping!\n");
            continue;
        }
        PostReceived(length, message, nullptr);
    }
}

void vxSocket::PostReceived(int32_t length, const uint8_t* bytes, const int32_t* messageType)
{
    if (!bytes) bytes = receiveBuffer.data();
    if (length < 0) return;
    if (g_NetworkDebug)
    {
        g_ConsoleOutput.Output("RCV : ");
        Network_HexDump(bytes, length);
    }
    copyBuffer.assign(bytes, bytes + length);
    const int32_t buffer = Buffer_Create(length > 0 ? length : 1, 0, 1);
    IBuffer* b = Buffer_Get(buffer);
    if (!b) return;
    if (length) memcpy(b->Data(), copyBuffer.data(), (size_t)length);
    b->m_UsedSize = (uint32_t)length < b->Size() ? (uint32_t)length : b->Size();
    Network_PostDataEvent(id, buffer, length, messageType);
}
