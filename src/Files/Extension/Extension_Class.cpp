// The extension records (see the header).
#include "Files/Extension/Extension_Class.h"

#include "Files/Code/Code_Random.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

namespace
{
// A null equals nothing here, not even another null, so a record whose name was left out can't be
// found by name.
bool Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The vector holds pointers, so growing leaves the existing records at their addresses: going from
// 2 to 5 adds three default records, and going from 5 to 2 destroys the last three. A negative n
// empties the vector.
template <typename T> void Resize(std::vector<std::unique_ptr<T>>& v, int32_t n)
{
    if (n < 0) n = 0;
    if ((size_t)n < v.size()) v.resize((size_t)n);
    while (v.size() < (size_t)n)
        v.push_back(std::make_unique<T>());
}

template <typename T> T* Item(const std::vector<std::unique_ptr<T>>& v, int32_t i)
{
    return i >= 0 && (size_t)i < v.size() ? v[(size_t)i].get() : nullptr;
}
} // namespace

CExtensionText::~CExtensionText() { MemMgr_Free(m_text); }

void CExtensionText::Set(const char* text)
{
    MemMgr_Free(m_text);
    // The old copy is already freed when the new one is made, so text must not point into the
    // string this object holds.
    m_text = VM_StrDup(text);
}

void CExtensionFile::SetFunctionCount(int32_t n) { Resize(m_functions, n); }
CExtensionFunction* CExtensionFile::GetFunction(int32_t i) const { return Item(m_functions, i); }

void CExtensionPackage::Reset()
{
    m_name.Set(nullptr);
    m_version.Set(nullptr);
    m_className.Set(nullptr);
    char folder[32];
    snprintf(folder, sizeof folder, "temp%d", (int)Random_NextInt(999));
    m_folder.Set(folder);
    m_files.clear();
    m_options.clear();
}

void CExtensionPackage::SetFileCount(int32_t n) { Resize(m_files, n); }
CExtensionFile* CExtensionPackage::GetFile(int32_t i) const { return Item(m_files, i); }
void CExtensionPackage::SetOptionCount(int32_t n) { Resize(m_options, n); }
CExtensionOption* CExtensionPackage::GetOption(int32_t i) const { return Item(m_options, i); }

CExtensionFunction* CExtensionPackage::FindFunctionByName(const char* name) const
{
    if (!name) return nullptr;
    for (const auto& file : m_files)
        for (int32_t k = 0; k < file->GetFunctionCount(); ++k)
        {
            CExtensionFunction* f = file->GetFunction(k);
            if (Same(f->GetExternalName(), name) || Same(f->GetName(), name)) return f;
        }
    return nullptr;
}

// The first match in file order wins when an id occurs twice. A record left at its defaults has id
// 0, so a search for 0 can return a function without a name.
CExtensionFunction* CExtensionPackage::FindFunctionById(int32_t id) const
{
    for (const auto& file : m_files)
        for (int32_t k = 0; k < file->GetFunctionCount(); ++k)
            if (file->GetFunction(k)->GetId() == id) return file->GetFunction(k);
    return nullptr;
}

CExtensionOption* CExtensionPackage::FindOption(const char* name) const
{
    for (const auto& o : m_options)
        if (Same(o->GetName(), name)) return o.get();
    return nullptr;
}
