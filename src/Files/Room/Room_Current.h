// The room sequence's state lives with the object model, which reads it; this
// name stays for the includes that have not moved to it yet.
#pragma once
#include "Files/Instance/Room_Current.h"
