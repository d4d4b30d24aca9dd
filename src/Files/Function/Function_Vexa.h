// The platform builtin file: the registration under the console label "Vexa.."
// (InitVexaFunctions, InitWindowsStubFunctions, then the layer builtins) and the
// builtin names of other platforms (consoles, Windows tiles, game services), each
// bound to a stub that ignores its arguments and returns a fixed value, so that
// scripts written for those platforms still run.
//
// InitVexaFunctions registers, in this order: input recording, virtual keys, the
// device and system builtins (os_get_info .. application_get_position), the URL,
// rating and cloud builtins, the digest and base64 builtins, the video builtins,
// then the stub names bound to 0, "" and -1. InitWindowsStubFunctions registers the
// Windows 8 and UWP tile names; their stubs log "Windows8 functionality not
// supported" or "Windows UWP functionality not supported" at every call and return 0.
#pragma once
#include <cstdint>

void InitVexaFunctions();
void InitWindowsStubFunctions();
// The stub-bound names, in registration order (tests).
int32_t Vexa_StubNameCount();
const char* Vexa_StubName(int32_t i);
// Frees the platform builtins' state (the video player and its frame): shutdown.
void Vexa_FreeAll();
