// The 17 network builtins, registered in their fixed order by
// InitNetworkingFunctions (the runner's "Networking.." family). Scripts see
// sockets and servers as indices into the socket table (Files/Network).
//
// Decisions where the scripts' contract leaves room: a send count above the
// buffer's size is clamped to it and a negative one gives -1;
// network_send_broadcast with three arguments sends the whole buffer; a
// broadcast without the game's "BroadcastEnabled" option raises its error and
// sends nothing. Time-outs of network_set_timeout are milliseconds.
#pragma once

// Clears the socket table, then registers the builtins.
void InitNetworkingFunctions();
