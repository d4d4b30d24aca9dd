// What the saved-game sections of the object model share (the instance records
// here, the globals in Files/Variable/Variable_Global_Save): which values read
// back from the binary value form may be stored.
#pragma once

struct RValue;

// Whether a value read back may be stored: not a struct or accessor without its
// object (nor one at all when !restoreAll, a game queued from a buffer), not a
// vector kind or an iterator, which the form does not carry.
bool SavedValue_Kept(const RValue* v, bool restoreAll);
