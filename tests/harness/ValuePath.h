// Reading nested script values by path in tests: the value at a path of member
// names and array positions ("layers/0/name") as a game would print it.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"

#include <string>

namespace testgame
{
// The value at a path (null when a step finds nothing).
inline const RValue* ValuePtrAt(const RValue& root, const std::string& path)
{
    const RValue* v = &root;
    size_t start = 0;
    while (v)
    {
        const size_t slash = path.find('/', start);
        const std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (RValue_Kind(*v) == RVK_Struct)
            v = v->pObj->FindMemberByName(step.c_str());
        else if (RValue_Kind(*v) == RVK_Array && v->pArr && (size_t)std::stoi(step) < (size_t)v->pArr->length)
            v = &v->pArr->items[std::stoi(step)];
        else
            v = nullptr;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return v;
}

// The printed value at path; "<missing>" when a step finds nothing.
inline std::string ValueAt(const RValue& root, const std::string& path)
{
    const RValue* v = ValuePtrAt(root, path);
    if (!v) return "<missing>";
    TextBuffer tb;
    if (!TextBuffer_Init(&tb, 64)) return "<no memory>";
    RValue_AppendString(&tb, v);
    std::string text = TextBuffer_Text(&tb);
    TextBuffer_Free(&tb);
    return text;
}

inline int MemberCount(const RValue& v)
{
    int n = 0;
    if (RValue_Kind(v) == RVK_Struct) v.pObj->ForEachMember([&](int32_t, RValue*) { ++n; });
    return n;
}
} // namespace testgame
