// CHashMap: the runner's open-addressing hash map (Robin Hood probing).
//
// Capacity is a power of two (8 at creation unless asked otherwise); the map
// doubles when its count passes 0.6 of the capacity and halves when it falls below
// 0.4 (never below the initial capacity). Each entry keeps its stored hash: the
// key's hash with the top bit cleared, where 0 marks an empty slot; a key whose
// hash comes out as 0 is stored as 1, so every key is storable. Lookups compare
// the key as well as the hash: a collision never finds the wrong entry.
//
// The key's hash comes from the Hasher policy; the hashes the runner uses are
// below (integer, pointer and string keys).
#pragma once
#include "Platform/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace HashKey
{
// Integer keys: key × 0x9E3779B1 + 1 (32-bit).
struct Int
{
    static uint32_t Hash(int32_t k) { return (uint32_t)k * 0x9E3779B1u + 1u; }
};
// Member maps keyed by variable id: (k + 1).
struct Id
{
    static uint32_t Hash(int32_t k) { return (uint32_t)k + 1u; }
};
// Pointer keys of object sets: (address >> 6) × 7 + 1.
struct PtrSet
{
    static uint32_t Hash(const void* p) { return (uint32_t)(((uintptr_t)p >> 6) * 7 + 1); }
};
// Pointer keys of the lookup caches: (address >> 8) + 1.
struct PtrCache
{
    static uint32_t Hash(const void* p) { return (uint32_t)(((uintptr_t)p >> 8) + 1); }
};
// Code-word addresses of the bytecode buffer cache: low 32 bits + 1.
struct PtrLow
{
    static uint32_t Hash(const void* p) { return (uint32_t)((uintptr_t)p) + 1u; }
};
} // namespace HashKey

template <typename K> struct HashKeyEqual
{
    static bool Equal(const K& a, const K& b) { return a == b; }
};
template <> struct HashKeyEqual<const char*>
{
    static bool Equal(const char* a, const char* b) { return a == b || (a && b && strcmp(a, b) == 0); }
};

template <typename K, typename V, typename Hasher> class CHashMap
{
  public:
    struct Element
    {
        V value;
        K key;
        uint32_t hash; // 0: empty
    };

    explicit CHashMap(int32_t initialCapacity = 8) { Init(initialCapacity); }
    ~CHashMap() { Destroy(); }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    static uint32_t StoredHash(const K& key)
    {
        uint32_t h = Hasher::Hash(key) & 0x7FFFFFFFu;
        return h ? h : 1u;
    }

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    // The entries' block (null when the map has none), for a caller that fetches
    // it ahead of use.
    const void* Storage() const { return m_elements; }

    // Finds the value for key; null when absent.
    V* Find(const K& key)
    {
        if (!m_elements) return nullptr;
        uint32_t h = StoredHash(key);
        uint32_t i = h & m_mask;
        for (int32_t dist = 0; dist <= m_capacity; ++dist)
        {
            Element& e = m_elements[i];
            if (e.hash == 0) return nullptr;
            if (Distance(e.hash, i) < (uint32_t)dist) return nullptr;
            if (e.hash == h && HashKeyEqual<K>::Equal(e.key, key)) return &e.value;
            i = (i + 1) & m_mask;
        }
        return nullptr;
    }

    // The value for key when it sits in its own slot, the first that Find probes
    // (most keys of a small map do); null when it does not, and Find decides,
    // unless *absent says the key is not there at all: an empty own slot (a
    // Robin Hood map leaves no empty slot between a key's own slot and the key,
    // which is why Find may stop at one).
    V* FindAtHome(const K& key, bool* absent)
    {
        *absent = m_elements == nullptr;
        if (!m_elements) return nullptr;
        const uint32_t h = StoredHash(key);
        Element& e = m_elements[h & m_mask];
        if (e.hash == h && HashKeyEqual<K>::Equal(e.key, key)) return &e.value;
        *absent = e.hash == 0;
        return nullptr;
    }

    // Inserts or replaces. Returns false only when memory ran out.
    bool Insert(const K& key, const V& value)
    {
        if (V* existing = Find(key))
        {
            *existing = value;
            return true;
        }
        if (m_count + 1 > m_growThreshold && !Resize(m_capacity * 2)) return false;
        Place(StoredHash(key), key, value);
        ++m_count;
        return true;
    }

    // Inserts a key the caller knows is absent (it just failed a Find): one probe
    // sequence instead of two. Returns false only when memory ran out.
    bool InsertNew(const K& key, const V& value)
    {
        if (m_count + 1 > m_growThreshold && !Resize(m_capacity * 2)) return false;
        Place(StoredHash(key), key, value);
        ++m_count;
        return true;
    }

    // Removes key; returns whether it was present.
    bool Delete(const K& key)
    {
        if (!m_elements) return false;
        uint32_t h = StoredHash(key);
        uint32_t i = h & m_mask;
        for (int32_t dist = 0; dist <= m_capacity; ++dist)
        {
            Element& e = m_elements[i];
            if (e.hash == 0 || Distance(e.hash, i) < (uint32_t)dist) return false;
            if (e.hash == h && HashKeyEqual<K>::Equal(e.key, key))
            {
                // Backward-shift deletion keeps Robin Hood runs compact.
                uint32_t j = (i + 1) & m_mask;
                while (m_elements[j].hash != 0 && Distance(m_elements[j].hash, j) != 0)
                {
                    m_elements[i] = std::move(m_elements[j]);
                    i = j;
                    j = (j + 1) & m_mask;
                }
                m_elements[i].~Element();
                new (&m_elements[i]) Element{};
                --m_count;
                if (m_capacity > m_initialCapacity && m_count < (int32_t)(m_capacity * 0.4)) Resize(m_capacity / 2);
                return true;
            }
            i = (i + 1) & m_mask;
        }
        return false;
    }

    // The entry in slot i (0 .. Capacity() - 1); false for an empty slot. Lets a
    // walk by slot survive changes the caller makes to the map between steps.
    bool EntryAt(int32_t i, K* key, V* value) const
    {
        if (!m_elements || i < 0 || i >= m_capacity || !m_elements[i].hash) return false;
        *key = m_elements[i].key;
        *value = m_elements[i].value;
        return true;
    }

    // Visits every entry (order: slot order).
    template <typename F> void ForEach(F&& f)
    {
        for (int32_t i = 0; i < m_capacity; ++i)
            if (m_elements[i].hash) f(m_elements[i].key, m_elements[i].value);
    }

    // Visits every entry and empties the map in the same pass; a map at its
    // initial capacity keeps its storage (as Clear).
    template <typename F> void ClearEach(F&& f)
    {
        if (!m_elements || m_capacity != m_initialCapacity)
        {
            if (m_elements) ForEach(f);
            Clear();
            return;
        }
        // Stops at the last entry: a recycled map usually holds a few.
        for (int32_t i = 0, left = m_count; left > 0 && i < m_capacity; ++i)
            if (m_elements[i].hash)
            {
                f(m_elements[i].key, m_elements[i].value);
                m_elements[i].~Element();
                new (&m_elements[i]) Element{};
                --left;
            }
        m_count = 0;
    }

    // A map at its initial capacity is emptied in place (recycled structs keep
    // theirs, and the collector thread clears them without the memory manager).
    void Clear()
    {
        if (m_elements && m_capacity == m_initialCapacity)
        {
            if (m_count)
                for (int32_t i = 0; i < m_capacity; ++i)
                    if (m_elements[i].hash)
                    {
                        m_elements[i].~Element();
                        new (&m_elements[i]) Element{};
                    }
            m_count = 0;
            return;
        }
        Destroy();
        Init(m_initialCapacity);
    }

  private:
    uint32_t Distance(uint32_t hash, uint32_t slot) const { return (slot - (hash & m_mask)) & m_mask; }

    void Init(int32_t capacity)
    {
        int32_t c = 8;
        while (c < capacity) c *= 2;
        m_initialCapacity = c;
        m_elements = Allocate(c);
        m_capacity = m_elements ? c : 0;
        m_mask = m_capacity ? (uint32_t)(m_capacity - 1) : 0;
        m_count = 0;
        m_growThreshold = (int32_t)(m_capacity * 0.6);
    }

    // Every element is constructed (emptied) here: the block needs no clearing first.
    static Element* Allocate(int32_t n)
    {
        Element* e = (Element*)MemMgr_AllocNoClear(sizeof(Element) * (size_t)n);
        if (!e) return nullptr;
        for (int32_t i = 0; i < n; ++i) new (&e[i]) Element{};
        return e;
    }

    void Destroy()
    {
        if (!m_elements) return;
        for (int32_t i = 0; i < m_capacity; ++i) m_elements[i].~Element();
        MemMgr_Free(m_elements);
        m_elements = nullptr;
        m_capacity = m_count = 0;
    }

    void Place(uint32_t h, K key, V value)
    {
        uint32_t i = h & m_mask;
        uint32_t dist = 0;
        for (;;)
        {
            Element& e = m_elements[i];
            if (e.hash == 0)
            {
                e.hash = h;
                e.key = std::move(key);
                e.value = std::move(value);
                return;
            }
            uint32_t d = Distance(e.hash, i);
            if (d < dist)
            {
                std::swap(e.hash, h);
                std::swap(e.key, key);
                std::swap(e.value, value);
                dist = d;
            }
            i = (i + 1) & m_mask;
            ++dist;
        }
    }

    // Out of line: inserts and deletes that do not resize stay small where they are
    // inlined (a member's add saves no registers for the rehash).
    __attribute__((noinline)) bool Resize(int32_t newCapacity)
    {
        Element* old = m_elements;
        int32_t oldCap = m_capacity;
        Element* fresh = Allocate(newCapacity);
        if (!fresh) return false;
        m_elements = fresh;
        m_capacity = newCapacity;
        m_mask = (uint32_t)(newCapacity - 1);
        m_growThreshold = (int32_t)(newCapacity * 0.6);
        for (int32_t i = 0; i < oldCap; ++i)
            if (old[i].hash) Place(old[i].hash, std::move(old[i].key), std::move(old[i].value));
        for (int32_t i = 0; i < oldCap; ++i) old[i].~Element();
        MemMgr_Free(old);
        return true;
    }

    Element* m_elements = nullptr;
    int32_t m_capacity = 0;
    int32_t m_initialCapacity = 8;
    int32_t m_count = 0;
    int32_t m_growThreshold = 0;
    uint32_t m_mask = 0;
};
