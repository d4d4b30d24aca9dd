// The text_render extension class (see the header).
#include "Extensions/TextRender.h"

#include "Files/IO/LoadSave.h"
#include "Files/IO/Support_Directory.h"
#include "Host/Host_ExtensionBridge.h"
#include "Platform/Console.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Lays out a text in one of four DejaVu faces and writes it as a white image on a transparent
// ground, whose path goes back to the script. Create measures and breaks the text and leaves
// lines, face and size in the object; Make draws from that state alone, so without a successful
// Create it finds a size of zero and refuses. The FreeType library and the four faces are shared
// by all objects, and a face keeps the last pixel size set on it. Both steps therefore fetch it
// through Face, which sets the size again.
constexpr int kMaxSide = 16384;
const char* kFaces[4] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                         "DejaVuSans-BoldOblique.ttf"};

struct TextRenderObject : ExtObject
{
    std::string name;
    std::string text;
    // The face is an index into kFaces. Align is 0 for left, 1 for right and 2 for centred; a size
    // of 0 stands for one that was refused.
    int size = 0, face = 0, align = 0;
    bool underline = false;
    int width = 0, height = 0;
    std::vector<std::vector<uint32_t>> lines; // the laid-out lines' code points
};

FT_Library Library()
{
    // Set up once, at the first need. A failure is remembered as null, and Face then returns null
    // for the rest of the run.
    static FT_Library library = []
    {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return library;
}

// The face at the pixel size; null (with a log line) when the font cannot be read.
FT_Face Face(int index, int size)
{
    static FT_Face faces[4] = {};
    if (!Library()) return nullptr;
    if (!faces[index])
    {
        const std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + kFaces[index];
        if (FT_New_Face(Library(), path.c_str(), 0, &faces[index]) != 0)
        {
            // Left null, so the next call tries the file again.
            faces[index] = nullptr;
            g_ReleaseConsoleOutput.Output("text_render: cannot read the font %s\n", path.c_str());
            return nullptr;
        }
    }
    // A width of 0 means the same as the height. This runs on cached faces too, since another
    // object may have left a different size on them.
    if (FT_Set_Pixel_Sizes(faces[index], 0, (FT_UInt)size) != 0) return nullptr;
    return faces[index];
}

std::vector<uint32_t> Decode(const std::string& s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();)
    {
        const unsigned char c = (unsigned char)s[i];
        // The lead byte tells how many bytes follow; -1 marks a byte that cannot start a sequence.
        // For C3 A9 one follows: 3 from the lead, shifted by six bits and joined with 0x29, gives
        // 0xE9.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        // The last byte needed must lie inside the text. E2 82 at the end asks for two more bytes
        // and has one, so it yields two replacement characters.
        bool ok = more >= 0 && i + (size_t)more < s.size();
        for (int k = 1; ok && k <= more; ++k)
        {
            ok = ((unsigned char)s[i + (size_t)k] & 0xC0) == 0x80;
            cp = (cp << 6) | ((unsigned char)s[i + (size_t)k] & 0x3F);
        }
        // A damaged sequence is the replacement character, one byte at a time.
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? (size_t)more + 1 : 1;
    }
    return out;
}

int Advance(FT_Face face, uint32_t cp)
{
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0) return 0;
    // Advances are in 64ths of a pixel: 640 is 10 pixels. A character that fails to load counts as
    // 0 here and is skipped in Make, so measured and drawn widths agree. The call overwrites the
    // face's glyph slot, so it must not come between loading a glyph and copying its bitmap.
    return (int)(face->glyph->advance.x >> 6);
}

int LineWidth(FT_Face face, const std::vector<uint32_t>& line)
{
    int w = 0;
    for (uint32_t cp : line)
        w += Advance(face, cp);
    return w;
}

// Lines no wider than wrap (0: only the text's own line breaks), broken at spaces,
// a word wider than the line broken where it overflows.
std::vector<std::vector<uint32_t>> Layout(FT_Face face, const std::vector<uint32_t>& text, int wrap)
{
    // There is at least one line, even for an empty text, which so gets a height but no width.
    std::vector<std::vector<uint32_t>> lines(1);
    int lineWidth = 0;
    size_t lastSpace = std::string::npos;
    for (uint32_t cp : text)
    {
        if (cp == '\n')
        {
            lines.emplace_back();
            lineWidth = 0;
            lastSpace = std::string::npos;
            continue;
        }
        const int a = Advance(face, cp);
        auto& line = lines.back();
        // A character wider than the wrap still goes on an empty line, as breaking there would
        // only add a blank one. Spaces never cause a break; they may run past the edge and are
        // trimmed at the end.
        if (wrap > 0 && lineWidth + a > wrap && !line.empty() && cp != ' ')
        {
            std::vector<uint32_t> carried;
            if (lastSpace != std::string::npos)
            {
                // The unfinished word moves down and the space before it is dropped. With 10
                // pixels a character and a wrap of 50, "ab cdef" overflows at "e": "cd" is carried
                // and the lines become "ab" and "cdef".
                carried.assign(line.begin() + (long)lastSpace + 1, line.end());
                line.resize(lastSpace);
            }
            // Adding a line may move the storage, which leaves the reference "line" invalid; the
            // code below uses lines.back() instead.
            lines.push_back(carried);
            lineWidth = LineWidth(face, lines.back());
            lastSpace = std::string::npos;
        }
        if (cp == ' ') lastSpace = lines.back().size();
        lines.back().push_back(cp);
        lineWidth += a;
    }
    // Spaces at a wrapped line's end take no room.
    if (wrap > 0)
        for (auto& l : lines)
            while (!l.empty() && l.back() == ' ')
                l.pop_back();
    return lines;
}

bool SafeName(const std::string& n)
{
    // The name becomes part of a file name in the cache directory, so separators are refused, and
    // ".." anywhere in it, even in "a..b".
    return n.find('/') == std::string::npos && n.find('\\') == std::string::npos && n.find("..") == std::string::npos;
}

ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}

ExtValue Text(const std::string& s)
{
    ExtValue v;
    v.object = std::make_shared<const std::string>(s);
    return v;
}

ExtValue Create(TextRenderObject& o, const std::vector<ExtValue>& a)
{
    o.text = a[0].text ? a[0].text : "";
    const double size = a[1].d, flags = a[2].d, wrap = a[3].d;
    // The range is checked before the conversion, because converting a double that does not fit an
    // int is undefined. Fractions are cut: 24.9 becomes 24.
    o.size = std::isfinite(size) && size >= 1 && size <= kMaxSide ? (int)size : 0;
    const int f = std::isfinite(flags) && std::fabs(flags) < 1e9 ? (int)flags : 0;
    // The low two bits of the flags are the alignment, the next two the style and the bit worth 16
    // the underline. 22 is 16 + 4 + 2: underlined, bold (22 / 4 = 5, low bits 1) and centred.
    const int style = (f / 4) & 3;
    o.face = style == 1 ? 1 : style == 2 ? 2 : style == 3 ? 3 : 0;
    o.align = (f & 3) == 1 ? 1 : (f & 3) == 2 ? 2 : 0;
    o.underline = ((f / 16) & 1) != 0;
    // Cleared before the font is fetched, so a failure does not leave the previous text's size
    // behind. The result is 1 either way; a width and height of 0 are what tells the script.
    o.width = o.height = 0;
    o.lines.clear();
    FT_Face face = o.size ? Face(o.face, o.size) : nullptr;
    if (!face) return Real(1);
    const int wrapWidth = std::isfinite(wrap) && wrap >= 1 ? (int)std::min(wrap, 1e9) : 0;
    o.lines = Layout(face, Decode(o.text), wrapWidth);
    int w = 0;
    for (const auto& l : o.lines)
        w = std::max(w, LineWidth(face, l));
    // A single character wider than the wrap would exceed it; the image keeps the wrap width and
    // plot cuts the rest.
    o.width = wrapWidth ? std::min(w, wrapWidth) : w;
    const int64_t lineHeight = (int64_t)std::ceil(face->size->metrics.height / 64.0);
    // Capped one past the limit, which fits an int and still makes Make refuse: 1000 lines of 20
    // pixels give 16385, not 20000.
    o.height = (int)std::min<int64_t>(lineHeight * (int64_t)o.lines.size(), (int64_t)kMaxSide + 1);
    return Real(1);
}

bool WritePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba)
{
    // Written beside the target and renamed only when complete, so a failed write leaves an
    // earlier image of that name as it was.
    const std::string temp = path + ".tmp";
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&image, temp.c_str(), 0, rgba.data(), w * 4, nullptr) != 0 &&
                    rename(temp.c_str(), path.c_str()) == 0;
    png_image_free(&image);
    if (!ok) remove(temp.c_str());
    return ok;
}

ExtValue Make(TextRenderObject& o)
{
    // Objects without a name share one file, and a later image replaces the earlier one.
    const std::string name = o.name.empty() ? "default" : o.name;
    if (!SafeName(name))
    {
        g_ReleaseConsoleOutput.Output("text_render: refused the name %s\n", name.c_str());
        return Text("");
    }
    if (o.width < 1 || o.height < 1 || o.width > kMaxSide || o.height > kMaxSide)
    {
        g_ReleaseConsoleOutput.Output("text_render: refused an image of %d x %d pixels\n", o.width, o.height);
        return Text("");
    }
    FT_Face face = Face(o.face, o.size);
    // The game's cache directory as the runner keeps it: made on first need and
    // readable to sprite_add and the file builtins from then on.
    const char* cache = Support_GetCacheDirectory();
    if (!face || !cache) return Text("");
    const int w = o.width, h = o.height;
    std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4, 0);
    auto plot = [&](int x, int y, uint8_t alpha)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgba[((size_t)y * (size_t)w + (size_t)x) * 4];
        p[0] = p[1] = p[2] = 255;
        // The larger coverage wins, so the empty corner of one glyph's box does not erase a
        // neighbour it overlaps.
        p[3] = std::max(p[3], alpha);
    };
    // Rounded up exactly as in Create, so that the lines fill the height computed there.
    const int lineHeight = (int)std::ceil(face->size->metrics.height / 64.0);
    const int ascender = (int)std::ceil(face->size->metrics.ascender / 64.0);
    for (size_t li = 0; li < o.lines.size(); ++li)
    {
        const int lw = LineWidth(face, o.lines[li]);
        // With an image 100 wide and a line of 60, right alignment starts at 40 and centring at
        // 20. A line wider than the image gives a negative start, which plot clips.
        int x = o.align == 1 ? w - lw : o.align == 2 ? (w - lw) / 2 : 0;
        const int baseline = (int)li * lineHeight + ascender;
        const int start = x;
        for (uint32_t cp : o.lines[li])
        {
            if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            // FreeType measures bitmap_top upwards from the baseline while rows here count
            // downwards, hence the subtraction: baseline 20 and top 15 put the first row at 5.
            // Rows are pitch bytes apart, which may differ from the width.
            for (unsigned r = 0; r < g->bitmap.rows; ++r)
                for (unsigned c = 0; c < g->bitmap.width; ++c)
                    plot(x + g->bitmap_left + (int)c, baseline - g->bitmap_top + (int)r,
                         g->bitmap.buffer[r * (unsigned)g->bitmap.pitch + c]);
            x += (int)(g->advance.x >> 6);
        }
        if (o.underline)
        {
            const FT_Fixed yScale = face->size->metrics.y_scale;
            // Scaling font units gives 64ths of a pixel. The position is negative below the
            // baseline, so subtracting it moves the bar down: -128 becomes -2, two rows under.
            const int position = (int)std::lround(FT_MulFix(face->underline_position, yScale) / 64.0);
            const int thickness = std::max(1, (int)std::lround(FT_MulFix(face->underline_thickness, yScale) / 64.0));
            for (int t = 0; t < thickness; ++t)
                for (int px = start; px < start + lw; ++px)
                    plot(px, baseline - position + t, 255);
        }
    }
    // The directory is joined as it stands, so it has to end in a slash itself.
    const std::string path = std::string(cache) + "TextRender_" + name + ".png";
    if (!WritePng(path, w, h, rgba))
    {
        g_ReleaseConsoleOutput.Output("text_render: could not write %s\n", path.c_str());
        return Text("");
    }
    return Text(path);
}

ExtMethod M(const char* selector, const char* types,
            std::function<ExtValue(TextRenderObject&, const std::vector<ExtValue>&)> body)
{
    // The first letter of types is the result and the rest are arguments: "d*ddd" makes four.
    // Short lists are filled up to that count, because the bodies index their arguments without
    // checking.
    const size_t argc = strlen(types) - 1;
    return {selector, types,
            [body, argc](ExtObject& self, const std::vector<ExtValue>& a)
            {
                std::vector<ExtValue> args = a;
                if (args.size() < argc) args.resize(argc);
                return body(static_cast<TextRenderObject&>(self), args);
            }};
}
} // namespace

void TextRender_Register()
{
    ExtClass c;
    c.name = "text_render";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<TextRenderObject>(); };
    c.methods = {
        M("TextRender_set_name:", "v@",
          [](TextRenderObject& o, const std::vector<ExtValue>& a)
          {
              o.name = a[0].object ? *a[0].object : "";
              return ExtValue{};
          }),
        M("TextRender_create:Arg2:Arg3:Arg4:", "d*ddd", Create),
        M("TextRender_make", "@", [](TextRenderObject& o, const std::vector<ExtValue>&) { return Make(o); }),
        M("TextRender_getWidth", "d", [](TextRenderObject& o, const std::vector<ExtValue>&) { return Real(o.width); }),
        M("TextRender_getHeight", "d",
          [](TextRenderObject& o, const std::vector<ExtValue>&) { return Real(o.height); }),
    };
    ExtensionClass_Register(std::move(c));
}

// Registered at every setup of the bridge, first of the glue classes.
static const bool s_registered = (ExtensionBridge_AddRegistrar(10, TextRender_Register), true);
