// The digest and base64 builtins (see the header).
#include "Files/IO/Digest_Functions.h"

#include "Files/Base/Base64.h"
#include "Files/Base/Md5.h"
#include "Files/Base/Sha1.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

namespace
{
// The 16-bit form of UTF-8 text into a new block (2 bytes per unit), its byte
// count through outLength. A character cut short by the end of the text takes the
// bytes that are there (a malformed text never reads beyond its end).
uint8_t* SixteenBitForm(const char* text, size_t* outLength)
{
    size_t n = strlen(text);
    // The count is zeroed before the allocation is checked, so a null block comes with length 0.
    // The extra byte keeps the request above zero for empty text.
    uint8_t* out = (uint8_t*)MemMgr_Alloc(n * 4 + 1); // at most two units per byte
    *outLength = 0;
    if (!out) return nullptr;
    const uint8_t* p = (const uint8_t*)text;
    const uint8_t* end = p + n;
    size_t o = 0;
    auto unit = [&](uint32_t u)
    {
        // Low byte first, so the digest does not depend on the machine's byte order: unit 0x20AC
        // is stored as AC 20.
        out[o++] = (uint8_t)u;
        out[o++] = (uint8_t)(u >> 8);
    };
    while (p < end)
    {
        uint32_t b0 = *p, c;
        // The four-byte test has to come before the 0x20 test, because lead bytes F0 to F7 have
        // that bit set too and would be taken for three-byte characters.
        int width = b0 < 0x80 ? 1 : (b0 & 0xF8) == 0xF0 ? 4 : (b0 & 0x20) ? 3 : 2;
        // Yields the low six bits of a following byte, or 0 beyond the end. E2 82 AC gives (2 <<
        // 12) | (2 << 6) | 0x2C = 0x20AC.
        auto at = [&](int i) -> uint32_t { return p + i < end ? (p[i] & 0x3F) : 0; };
        if (width == 1)
            c = b0;
        else if (width == 4)
            c = ((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        else if (width == 3)
            c = ((b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
        else
            c = ((b0 & 0x1F) << 6) | at(1);
        // Compares the remaining length rather than p + width, so a character cut short ends the
        // loop exactly at end.
        p = (size_t)(end - p) < (size_t)width ? end : p + width;
        if (c < 0x10000)
            unit(c);
        else
        {
            // F0 9F 98 80 decodes to 0x1F600 and goes out as units F600 and 0001, bytes 00 F6 01
            // 00. These are not UTF-16 surrogates, so the digest differs from one taken over
            // UTF-16 text.
            unit(c & 0xFFFF);
            unit(c >> 16);
        }
    }
    *outLength = o;
    return out;
}

// One running digest of either kind; sha1 picks which of the two contexts is used and must not
// change between calls. Call Start once, Add for each piece in order, then Finish once.
struct Digest
{
    bool sha1;
    Md5Context md5;
    Sha1Context sha;
    void Start()
    {
        if (sha1)
            Sha1_Reset(&sha);
        else
            Md5_Init(&md5);
    }
    void Add(const void* bytes, size_t n)
    {
        if (sha1)
            Sha1_Input(&sha, bytes, n);
        else
            Md5_Update(&md5, bytes, n);
    }
    void Finish(RValue& result)
    {
        // Room for the longer digest: 20 SHA-1 bytes make 40 digits plus the NUL, while MD5 needs
        // 33. It starts empty, so a SHA-1 result that cannot be produced comes back as "".
        char hex[41] = "";
        if (sha1)
        {
            if (Sha1_Result(&sha)) Sha1_HexDigest(&sha, hex);
        }
        else
        {
            Md5_Final(&md5);
            Md5_HexDigest(&md5, hex);
        }
        RValue_MakeString(&result, hex);
    }
};

void DigestString(RValue& result, RValue* args, bool sha1, bool sixteenBit)
{
    const char* text = VXGS(args, 0);
    Digest d{sha1, {}, {}};
    d.Start();
    if (sixteenBit)
    {
        size_t n = 0;
        uint8_t* units = SixteenBitForm(text, &n);
        d.Add(units, n);
        MemMgr_Free(units);
    }
    else
        d.Add(text, strlen(text));
    d.Finish(result);
}

// A file that exists but is empty still reaches Finish and gives the digest of no bytes; only a
// missing or unreadable one gives "".
void DigestFile(RValue& result, RValue* args, bool sha1)
{
    const char* name = VXGS(args, 0);
    Digest d{sha1, {}, {}};
    d.Start();
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(path, name);
    // When the save file exists but cannot be opened, f is null and the bundle is tried next.
    FILE* f = LoadSave_SaveFileExists(name) ? fopen(path, "rb") : nullptr;
    if (f)
    {
        uint8_t chunk[2048];
        // Save files are digested in pieces, so their size does not matter for memory; a bundle
        // file is loaded whole instead.
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
            d.Add(chunk, n);
        fclose(f);
    }
    else if (LoadSave_BundleFileExists(name))
    {
        int32_t length = 0;
        char* data = LoadSave_ReadBundleFile(name, &length);
        if (!data)
        {
            RValue_MakeString(&result, "");
            return;
        }
        d.Add(data, (size_t)length);
        MemMgr_Free(data);
    }
    else
    {
        RValue_MakeString(&result, "");
        return;
    }
    d.Finish(result);
}

void F_Base64Encode(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const char* text = VXGS(args, 0);
    size_t n = strlen(text);
    // Four characters per started group of three bytes, plus the NUL, always fit: n = 1 gives 5
    // for 4 + 1, and n = 4 gives 9 for 8 + 1.
    size_t size = n * 4 / 3 + 4;
    char* out = (char*)MemMgr_Alloc(size);
    if (!out)
    {
        RValue_MakeString(&result, "");
        return;
    }
    base64_encode(text, n, out, size);
    RValue_MakeString(&result, out);
    MemMgr_Free(out);
}

void F_Base64Decode(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const char* text = VXGS(args, 0);
    size_t size = strlen(text) * 3 / 4 + 4;
    // Zero-filled: the text ends within the block whatever the decoder stored.
    uint8_t* out = (uint8_t*)MemMgr_Alloc(size);
    if (!out)
    {
        RValue_MakeString(&result, "");
        return;
    }
    // The decoder is told one byte less than the block holds, which keeps the last zero byte as
    // the terminator.
    base64_decode(text, size - 1, out, true);
    RValue_MakeString(&result, (const char*)out);
    MemMgr_Free(out);
}

void F_Md5StringUtf8(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* a)
{
    DigestString(r, a, false, false);
}
void F_Md5StringUnicode(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* a)
{
    DigestString(r, a, false, true);
}
void F_Md5File(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* a)
{
    DigestFile(r, a, false);
}
void F_Sha1StringUtf8(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* a)
{
    DigestString(r, a, true, false);
}
void F_Sha1StringUnicode(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* a)
{
    DigestString(r, a, true, true);
}
void F_Sha1File(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* a)
{
    DigestFile(r, a, true);
}
} // namespace

// The handlers read args[0] and nothing more, in step with the single argument registered for each
// name.
void InitDigestFunctions()
{
    Function_Add("base64_encode", F_Base64Encode, 1, false);
    Function_Add("base64_decode", F_Base64Decode, 1, false);
    Function_Add("md5_string_utf8", F_Md5StringUtf8, 1, false);
    Function_Add("md5_string_unicode", F_Md5StringUnicode, 1, false);
    Function_Add("md5_file", F_Md5File, 1, false);
    Function_Add("sha1_string_utf8", F_Sha1StringUtf8, 1, false);
    Function_Add("sha1_string_unicode", F_Sha1StringUnicode, 1, false);
    Function_Add("sha1_file", F_Sha1File, 1, false);
}
