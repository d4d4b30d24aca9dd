// The runtime's common pieces and the text atlas reader.
//
// Atlas text: pages separated by blank lines; a page starts with its image name, then
// "key: values" lines (size, format, filter, repeat, pma); every other line not indented
// by "key:" is a region name followed by its own "key: values" lines (xy, size, bounds,
// orig, offset, offsets, rotate, index).
#include "Spine/Spine_Internal.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Step in the physics constraints reads the flag through Spine_GetYDown to flip the vertical pull,
// so a change counts from the next update on.
bool g_yDown = false;
// Starts empty, and both uses below test their pointer first. Pages go to whichever set is
// installed at the time of the call, not the one in force when their atlas was read.
SpineCallbacks g_callbacks = {};
} // namespace

void Spine_SetYDown(bool yDown) { g_yDown = yDown; }
bool Spine_GetYDown() { return g_yDown; }

void Spine_SetCallbacks(const SpineCallbacks& callbacks) { g_callbacks = callbacks; }
const SpineCallbacks& Spine_GetCallbacks() { return g_callbacks; }

// Copies length bytes and reserves one more for the terminator. Returns null for null text, a
// negative length or a failed allocation; the caller owns the copy.
char* Spine_StrNDup(const char* text, int length)
{
    if (!text || length < 0) return nullptr;
    char* copy = SP_ALLOC(char, length + 1);
    if (!copy) return nullptr;
    memcpy(copy, text, (size_t)length);
    return copy;
}

char* Spine_StrDup(const char* text) { return text ? Spine_StrNDup(text, (int)strlen(text)) : nullptr; }

SpEvent* SpEvent_CreateDefault(SpEventData* data, float time)
{
    SpEvent* event = SP_NEW(SpEvent);
    if (!event) return nullptr;
    event->data = data;
    event->time = time;
    return event;
}

// The event owns its stringValue, which is freed first; data is borrowed and left alone.
void SpEvent_DisposeDefault(SpEvent* event)
{
    if (!event) return;
    SpFree(event->stringValue);
    SpFree(event);
}

namespace
{
// A half-open range [begin, end) into the atlas text. It has no terminator and owns nothing, so it
// is usable only while the caller's text lives.
struct Line
{
    const char* begin;
    const char* end;
};

// Moves the two ends inward without touching the text. A carriage return counts as blank, so files
// with Windows line ends read the same; a line of blanks ends with begin == end.
void Trim(Line& l)
{
    while (l.begin < l.end && (*l.begin == ' ' || *l.begin == '\t' || *l.begin == '\r')) ++l.begin;
    while (l.end > l.begin && (l.end[-1] == ' ' || l.end[-1] == '\t' || l.end[-1] == '\r')) --l.end;
}

// Hands out the next line without its newline and moves p past it. The last line may lack one: it
// then runs to end, and p lands there, which makes the next call return false.
bool NextLine(const char*& p, const char* end, Line& out)
{
    if (p >= end) return false;
    const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
    out.begin = p;
    out.end = nl ? nl : end;
    p = nl ? nl + 1 : end;
    return true;
}

// "key: v1, v2, ..." -> key and up to four values.
int SplitKeyValues(const Line& line, Line& key, Line values[4])
{
    // Without a colon the result is -1, which SpAtlas_Create takes as a name line; otherwise it is
    // at least 1, since even an empty value counts. "bounds: 2, 4, 30, 40" gives the key "bounds"
    // and 4. Values from the returned count on stay unset, so callers check the count before using
    // more than the first.
    const char* colon = (const char*)memchr(line.begin, ':', (size_t)(line.end - line.begin));
    if (!colon) return -1;
    key = {line.begin, colon};
    Trim(key);
    int n = 0;
    const char* p = colon + 1;
    while (n < 4)
    {
        const char* comma = (const char*)memchr(p, ',', (size_t)(line.end - p));
        Line v = {p, comma ? comma : line.end};
        Trim(v);
        values[n++] = v;
        if (!comma) break;
        p = comma + 1;
    }
    return n;
}

bool KeyIs(const Line& key, const char* name)
{
    size_t n = strlen(name);
    return (size_t)(key.end - key.begin) == n && memcmp(key.begin, name, n) == 0;
}

// Copies into a terminated buffer because strtol needs one, cutting at 31 characters. Parsing
// stops at the first character that doesn't fit, so "12px" gives 12 and an empty value gives 0.
int ToInt(const Line& v)
{
    char buf[32];
    size_t n = (size_t)(v.end - v.begin);
    if (n >= sizeof buf) n = sizeof buf - 1;
    memcpy(buf, v.begin, n);
    buf[n] = 0;
    long x = strtol(buf, nullptr, 10);
    // The clamp to 2^24 keeps sums such as x + width inside int, and whole numbers up to it are
    // exact as floats.
    if (x > 1 << 24) x = 1 << 24;
    if (x < -(1 << 24)) x = -(1 << 24);
    return (int)x;
}

bool ValueIs(const Line& v, const char* text)
{
    size_t n = strlen(text);
    return (size_t)(v.end - v.begin) == n && memcmp(v.begin, text, n) == 0;
}

// Turns the pixel rectangle into texture fractions. It must run after the region's keys are in: at
// the next region's name, at a blank line or at the end of the text.
void FinishRegionUVs(SpAtlasRegion* r)
{
    if (!r || !r->page) return;
    // A page without a size divides by 1, which leaves the coordinates in pixels.
    float w = r->page->width > 0 ? (float)r->page->width : 1.0f;
    float h = r->page->height > 0 ? (float)r->page->height : 1.0f;
    r->u = r->x / w;
    r->v = r->y / h;
    // A rotated region lies on its side in the page, so its extents swap. With x 10, y 20, width
    // 30 and height 40 on a 100 x 200 page, u2 and v2 are 0.4 and 0.3 upright, 0.5 and 0.25
    // rotated.
    if (r->rotate)
    {
        r->u2 = (r->x + r->height) / w;
        r->v2 = (r->y + r->width) / h;
    }
    else
    {
        r->u2 = (r->x + r->width) / w;
        r->v2 = (r->y + r->height) / h;
    }
    // Without a stated original size the region counts as untrimmed.
    if (r->originalWidth == 0) r->originalWidth = r->width;
    if (r->originalHeight == 0) r->originalHeight = r->height;
}

// The callback comes first, while the page and its name can still be read.
void DisposePage(SpAtlasPage* page)
{
    if (g_callbacks.disposePage) g_callbacks.disposePage(page);
    SpFree(page->name);
    SpFree(page);
}
} // namespace

// One pass over the text, with page and region as its state: with no page the next non-blank line
// is an image name, even if it holds a colon. The caller releases the result with SpAtlas_Dispose;
// text without a page gives null.
SpAtlas* SpAtlas_Create(const char* text, int length, const char* dir, void* rendererObject)
{
    if (!text || length < 0) return nullptr;
    SpAtlas* atlas = SP_NEW(SpAtlas);
    if (!atlas) return nullptr;
    atlas->rendererObject = rendererObject;
    const char* p = text;
    const char* end = text + length;
    SpAtlasPage* page = nullptr;
    // Points at the link to fill next, so nodes stay in file order and the first needs no special
    // case.
    SpAtlasPage** pageTail = &atlas->pages;
    SpAtlasRegion* region = nullptr;
    SpAtlasRegion** regionTail = &atlas->regions;
    size_t dirLen = dir ? strlen(dir) : 0;
    bool ok = true;
    Line line;
    while (ok && NextLine(p, end, line))
    {
        Line t = line;
        Trim(t);
        if (t.begin == t.end)
        {
            FinishRegionUVs(region);
            page = nullptr;
            region = nullptr;
            continue;
        }
        // A zero byte would cut names short in strlen and strcmp, so the whole atlas is refused.
        if (memchr(t.begin, 0, (size_t)(t.end - t.begin))) { ok = false; break; }
        Line key, values[4];
        int n = SplitKeyValues(t, key, values);
        if (!page)
        {
            // The page's image name, then its keys up to the first region.
            page = SP_NEW(SpAtlasPage);
            if (!page) { ok = false; break; }
            page->atlas = atlas;
            page->name = Spine_StrNDup(t.begin, (int)(t.end - t.begin));
            *pageTail = page;
            pageTail = &page->next;
            // The page keys come first; read them now so the callback sees the size.
            const char* q = p;
            Line kl;
            while (NextLine(q, end, kl))
            {
                Line kt = kl;
                Trim(kt);
                Line k, v[4];
                int kn = kt.begin == kt.end ? -1 : SplitKeyValues(kt, k, v);
                // p moves on only past accepted lines, so the line that stops the look-ahead is
                // read again by the main loop.
                if (kn < 0) break;
                if (KeyIs(k, "size") && kn >= 2) { page->width = ToInt(v[0]); page->height = ToInt(v[1]); }
                else if (KeyIs(k, "pma")) page->premultiplied = ValueIs(v[0], "true");
                else if (KeyIs(k, "format") || KeyIs(k, "filter") || KeyIs(k, "repeat") || KeyIs(k, "scale")) {}
                else break; // a region's key: the page has ended (indented region lines)
                p = q;
            }
            if (page->width < 0) page->width = 0;
            if (page->height < 0) page->height = 0;
            size_t nameLen = strlen(page->name);
            // dir is joined as it stands, with no separator added. The path is freed right after
            // the callback, which must copy it to keep it.
            char* path = SP_ALLOC(char, (int)(dirLen + nameLen + 1));
            if (path)
            {
                if (dirLen) memcpy(path, dir, dirLen);
                memcpy(path + dirLen, page->name, nameLen);
                if (g_callbacks.createPage) g_callbacks.createPage(page, path);
                SpFree(path);
            }
            continue;
        }
        if (n < 0)
        {
            // A new name means the previous region has all its keys.
            FinishRegionUVs(region);
            region = SP_NEW(SpAtlasRegion);
            if (!region) { ok = false; break; }
            region->name = Spine_StrNDup(t.begin, (int)(t.end - t.begin));
            region->page = page;
            region->index = -1;
            *regionTail = region;
            regionTail = &region->next;
            continue;
        }
        if (!region) continue; // an unknown page key
        if (KeyIs(key, "xy") && n >= 2) { region->x = ToInt(values[0]); region->y = ToInt(values[1]); }
        else if (KeyIs(key, "size") && n >= 2) { region->width = ToInt(values[0]); region->height = ToInt(values[1]); }
        else if (KeyIs(key, "bounds") && n >= 4)
        {
            region->x = ToInt(values[0]);
            region->y = ToInt(values[1]);
            region->width = ToInt(values[2]);
            region->height = ToInt(values[3]);
        }
        else if (KeyIs(key, "orig") && n >= 2)
        {
            region->originalWidth = ToInt(values[0]);
            region->originalHeight = ToInt(values[1]);
        }
        else if (KeyIs(key, "offset") && n >= 2)
        {
            region->offsetX = ToInt(values[0]);
            region->offsetY = ToInt(values[1]);
        }
        else if (KeyIs(key, "offsets") && n >= 4)
        {
            region->offsetX = ToInt(values[0]);
            region->offsetY = ToInt(values[1]);
            region->originalWidth = ToInt(values[2]);
            region->originalHeight = ToInt(values[3]);
        }
        else if (KeyIs(key, "rotate")) region->rotate = ValueIs(values[0], "true") || ValueIs(values[0], "90");
        else if (KeyIs(key, "index")) region->index = ToInt(values[0]);
        if (region->width < 0) region->width = 0;
        if (region->height < 0) region->height = 0;
    }
    FinishRegionUVs(region);
    // Pages and regions are linked as they are made, so disposing a partial atlas reaches them
    // too.
    if (!ok || !atlas->pages)
    {
        SpAtlas_Dispose(atlas);
        return nullptr;
    }
    return atlas;
}

// Builds an atlas of one page and one region without any text. createPage isn't called, yet
// SpAtlas_Dispose still passes the page to disposePage.
SpAtlas* SpAtlas_CreateMini(const char* pageName, int pageWidth, int pageHeight, const char* regionName, int x,
                            int y, int w, int h)
{
    SpAtlas* atlas = SP_NEW(SpAtlas);
    if (!atlas) return nullptr;
    SpAtlasPage* page = SP_NEW(SpAtlasPage);
    SpAtlasRegion* region = SP_NEW(SpAtlasRegion);
    // Nothing is linked yet, so the pieces are freed here one by one.
    if (!page || !region)
    {
        SpFree(page);
        SpFree(region);
        SpFree(atlas);
        return nullptr;
    }
    page->atlas = atlas;
    page->name = Spine_StrDup(pageName ? pageName : "");
    page->width = pageWidth;
    page->height = pageHeight;
    region->name = Spine_StrDup(regionName ? regionName : "");
    region->page = page;
    region->x = x;
    region->y = y;
    region->width = w;
    region->height = h;
    region->index = -1;
    FinishRegionUVs(region);
    atlas->pages = page;
    atlas->regions = region;
    return atlas;
}

void SpAtlas_Dispose(SpAtlas* atlas)
{
    if (!atlas) return;
    for (SpAtlasPage* page = atlas->pages; page;)
    {
        // The link must be read before the node is freed.
        SpAtlasPage* next = page->next;
        DisposePage(page);
        page = next;
    }
    for (SpAtlasRegion* region = atlas->regions; region;)
    {
        SpAtlasRegion* next = region->next;
        SpFree(region->name);
        SpFree(region);
        region = next;
    }
    SpFree(atlas);
}

// Walks the list in file order, so among regions of one name the first wins, whichever page it is
// on. The atlas keeps ownership of the result.
SpAtlasRegion* SpAtlas_FindRegion(const SpAtlas* atlas, const char* name)
{
    if (!atlas || !name) return nullptr;
    for (SpAtlasRegion* r = atlas->regions; r; r = r->next)
        if (r->name && strcmp(r->name, name) == 0) return r;
    return nullptr;
}

int SpAtlas_GetPageCount(const SpAtlas* atlas)
{
    int n = 0;
    if (atlas)
        for (SpAtlasPage* p = atlas->pages; p; p = p->next) ++n;
    return n;
}
