// The global built-in variables after the argument family (registered through the
// table's global slot) and the view accessors the view builtins share with them
// (view_camera, view_visible, view_xport .. view_hport, view_surface_id).
#pragma once
#include <cstdint>

struct RValue;
class CScriptObject;

bool GV_ViewCamera(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewCamera(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewVisible(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewVisible(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewXPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewXPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewYPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewYPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewWPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewWPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewHPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewHPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewSurfaceId(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewSurfaceId(CScriptObject* self, int32_t index, RValue* value);
