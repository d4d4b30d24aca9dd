// The records the archive's extension chunk is read into: a package (a named,
// versioned group of files with options and the class that implements its
// functions), its files (each naming its initialisation and finalisation
// functions), their functions and the package's options.
//
// Strings are owned copies; a string the archive leaves out stays null, which is
// not the same as an empty one. Arrays own their entries; item access outside
// 0..count-1 gives null. Comparisons are exact byte comparisons.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class CExtensionPackage;

// An owned C string: null or a copy made with VM_StrDup.
class CExtensionText
{
  public:
    CExtensionText() = default;
    CExtensionText(const CExtensionText&) = delete;
    CExtensionText& operator=(const CExtensionText&) = delete;
    ~CExtensionText();
    void Set(const char* text); // frees the previous copy first
    const char* Get() const { return m_text; }

  private:
    char* m_text = nullptr;
};

inline constexpr int32_t EXTENSION_MAX_ARGS = 16;
inline constexpr int32_t EXTENSION_KIND_STRING = 1;
inline constexpr int32_t EXTENSION_KIND_NUMBER = 2;

class CExtensionFunction
{
  public:
    virtual ~CExtensionFunction() = default;
    const char* GetName() const { return m_name.Get(); }
    void SetName(const char* s) { m_name.Set(s); }
    const char* GetExternalName() const { return m_externalName.Get(); }
    void SetExternalName(const char* s) { m_externalName.Set(s); }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t k) { m_kind = k; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    int32_t GetArgCount() const { return m_argCount; }
    void SetArgCount(int32_t n) { m_argCount = n; }
    // 2 (a number) for an index of 16 or more; the setter ignores such an index.
    int32_t GetArgKind(int32_t i) const { return i >= 0 && i < EXTENSION_MAX_ARGS ? m_argKinds[i] : EXTENSION_KIND_NUMBER; }
    void SetArgKind(int32_t i, int32_t k)
    {
        if (i >= 0 && i < EXTENSION_MAX_ARGS) m_argKinds[i] = k;
    }
    const int32_t* GetArgKinds() const { return m_argKinds; }
    int32_t GetReturnKind() const { return m_returnKind; }
    void SetReturnKind(int32_t k) { m_returnKind = k; }
    CExtensionPackage* GetOwner() const { return m_owner; }
    void SetOwner(CExtensionPackage* p) { m_owner = p; }

  private:
    CExtensionText m_name, m_externalName;
    int32_t m_kind = 0;
    int32_t m_id = 0;
    int32_t m_argCount = -1;
    int32_t m_argKinds[EXTENSION_MAX_ARGS] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t m_returnKind = EXTENSION_KIND_NUMBER;
    CExtensionPackage* m_owner = nullptr; // not owned
};

class CExtensionFile
{
  public:
    virtual ~CExtensionFile() = default;
    const char* GetFileName() const { return m_fileName.Get(); }
    void SetFileName(const char* s) { m_fileName.Set(s); }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t k) { m_kind = k; }
    const char* GetInitFunction() const { return m_init.Get(); }
    void SetInitFunction(const char* s) { m_init.Set(s); }
    const char* GetFinalFunction() const { return m_final.Get(); }
    void SetFinalFunction(const char* s) { m_final.Set(s); }
    // Entries from n on are destroyed, new slots get default records.
    void SetFunctionCount(int32_t n);
    int32_t GetFunctionCount() const { return (int32_t)m_functions.size(); }
    CExtensionFunction* GetFunction(int32_t i) const;

  private:
    CExtensionText m_fileName, m_init, m_final;
    int32_t m_kind = 0;
    std::vector<std::unique_ptr<CExtensionFunction>> m_functions;
};

class CExtensionOption
{
  public:
    virtual ~CExtensionOption() = default;
    const char* GetName() const { return m_name.Get(); }
    void SetName(const char* s) { m_name.Set(s); }
    // The value as stored: base64 text.
    const char* GetValue() const { return m_value.Get(); }
    void SetValue(const char* s) { m_value.Set(s); }
    int32_t GetKind() const { return m_kind; } // 0 boolean, 1 number, 2 string
    void SetKind(int32_t k) { m_kind = k; }

  private:
    CExtensionText m_name, m_value;
    int32_t m_kind = 0;
};

class CExtensionPackage
{
  public:
    CExtensionPackage() { Reset(); }
    virtual ~CExtensionPackage() = default;
    // Empties the strings, drops files and options and makes a new "temp%d"
    // folder name (a random 0..998) that the chunk's folder name then replaces.
    void Reset();
    const char* GetName() const { return m_name.Get(); }
    void SetName(const char* s) { m_name.Set(s); }
    const char* GetVersion() const { return m_version.Get(); }
    void SetVersion(const char* s) { m_version.Set(s); }
    const char* GetFolder() const { return m_folder.Get(); }
    void SetFolder(const char* s) { m_folder.Set(s); }
    const char* GetClassName() const { return m_className.Get(); }
    void SetClassName(const char* s) { m_className.Set(s); }
    void SetFileCount(int32_t n);
    int32_t GetFileCount() const { return (int32_t)m_files.size(); }
    CExtensionFile* GetFile(int32_t i) const;
    void SetOptionCount(int32_t n);
    int32_t GetOptionCount() const { return (int32_t)m_options.size(); }
    CExtensionOption* GetOption(int32_t i) const;

    // Files in order, each file's functions in order: the first function whose
    // external name equals name, or else whose name does (both are compared for
    // each function before the next); null when none.
    CExtensionFunction* FindFunctionByName(const char* name) const;
    CExtensionFunction* FindFunctionById(int32_t id) const;
    CExtensionOption* FindOption(const char* name) const;

  private:
    CExtensionText m_name, m_version, m_folder, m_className;
    std::vector<std::unique_ptr<CExtensionFile>> m_files;
    std::vector<std::unique_ptr<CExtensionOption>> m_options;
};
