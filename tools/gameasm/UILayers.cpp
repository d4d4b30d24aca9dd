// UILR from the assembler's block directives (see the header).
#include "UILayers.h"

#include <cstdlib>
#include <functional>
#include <set>

namespace gameasm
{
namespace
{
// Parses the UI block directives into a tree of items and later writes that tree as one UILR
// chunk. Directive checks each line's keys against these sets and hangs the item under the
// innermost open block, which m_open tracks as a stack. Values stay text until Write, where Writer
// walks the tree, converts numbers, looks up names and lays out the records. Helpers below Write
// report a bad value by throwing a string, which Write catches and returns as its message. All
// blocks should be closed, as OpenBlock tells, before Write is called.
const std::set<std::string> kContainer = {"alignitems", "flexdirection", "flexwrap", "aligncontent", "gaprow",
                                          "gapcolumn", "paddingleft", "paddingright", "paddingtop",
                                          "paddingbottom", "justifycontent", "direction"};
// These sets only decide what Directive accepts. Writer asks for keys by its own literals, so a
// new key has to be added in both places.
const std::set<std::string> kNode = {"name", "width", "height", "minwidth", "minheight", "maxwidth",
                                     "maxheight", "left", "right", "top", "bottom", "clipcontent",
                                     "positiontype", "alignself", "marginleft", "marginright", "margintop",
                                     "marginbottom", "flexgrow", "flexshrink"};
// Directive allows these on every keyed element but the node, and Flex writes them at the end of
// the record.
const std::set<std::string> kFlex = {"flexvisible", "anchor", "stretchwidth", "stretchheight",
                                     "tilehorizontal", "tilevertical", "keepaspect"};
const std::set<std::string> kInstance = {"object", "x", "y", "id", "create", "precreate", "scalex", "scaley",
                                         "imagespeed", "imageindex", "colour", "angle"};
const std::set<std::string> kAsset = {"name", "sprite", "sequence", "x", "y", "scalex", "scaley", "colour",
                                      "imagespeed", "speedtype", "frame", "angle"};
const std::set<std::string> kText = {"name", "x", "y", "font", "scalex", "scaley", "angle", "colour",
                                     "originx", "originy", "text", "alignment", "charspacing", "linespacing",
                                     "paragraphspacing", "framewidth", "frameheight", "wrap", "wrapmode",
                                     "textorigin"};

// The default stands in only for a key that was left out; a key given with an empty value returns
// the empty text.
std::string Get(const CUILayers::Item& it, const std::string& k, const std::string& def = "")
{
    auto f = it.keys.find(k);
    return f == it.keys.end() ? def : f->second;
}
// A number field; a text that is no number is refused, never read as 0.
double Num(const CUILayers::Item& it, const std::string& k, double def = 0)
{
    auto f = it.keys.find(k);
    if (f == it.keys.end()) return def;
    char* end = nullptr;
    const double v = std::strtod(f->second.c_str(), &end);
    // The whole text has to be used up, so "12px" is refused. Empty text needs its own test,
    // because strtod then stops at the terminator just as it does after a good number.
    if (f->second.empty() || *end != '\0') throw it.where + ": " + k + " takes a number, got '" + f->second + "'";
    return v;
}
// A length is a float followed by its unit: 0 undefined, 1 points, 2 percent, 3 auto. "50%"
// becomes 50 and 2, as strtof stops at the percent sign; a key left out becomes 0 and 0.
void Length(CChunkData& c, const CUILayers::Item& it, const std::string& k)
{
    const std::string v = Get(it, k);
    if (v.empty()) c.F32(0), c.U32(0);
    else if (v == "auto") c.F32(0), c.U32(3);
    else if (v.back() == '%') c.F32(std::strtof(v.c_str(), nullptr)), c.U32(2);
    else c.F32(std::strtof(v.c_str(), nullptr)), c.U32(1);
}
// Layers and nodes both end their properties with this block. The fields have no tags, so their
// order is the format and must not change.
void Container(CChunkData& c, const CUILayers::Item& it)
{
    c.U32((uint32_t)Num(it, "alignitems", 4)); // stretch, as Yoga
    c.U32((uint32_t)Num(it, "flexdirection"));
    c.U32((uint32_t)Num(it, "flexwrap"));
    c.U32((uint32_t)Num(it, "aligncontent", 1));
    c.F32((float)Num(it, "gaprow"));
    c.F32((float)Num(it, "gapcolumn"));
    for (const char* k : {"paddingleft", "paddingright", "paddingtop", "paddingbottom"})
        Length(c, it, k);
    c.U32((uint32_t)Num(it, "justifycontent"));
    c.U32((uint32_t)Num(it, "direction"));
}
void Flex(CChunkData& c, const CUILayers::Item& it)
{
    c.U32((uint32_t)Num(it, "flexvisible", 1));
    c.I32((int32_t)Num(it, "anchor"));
    for (const char* k : {"stretchwidth", "stretchheight", "tilehorizontal", "tilevertical", "keepaspect"})
        c.U32((uint32_t)Num(it, k));
}
// A text left out is a zero word, while one given as empty still refers to a string, so the two
// remain distinct in the record.
void OptText(CChunkData& c, const CUILayers::Item& it, const std::string& k)
{
    auto f = it.keys.find(k);
    if (f == it.keys.end()) c.U32(0);
    else c.StringText(f->second);
}

// Lives for one Write call and borrows the chunk, the code table and the resolver by reference.
struct Writer
{
    CChunkData& c;
    const std::map<std::string, int>& codeIndex;
    const NameResolver& resolve;
    int labels = 0;

    // An asset by index or by name (def when the key is left out).
    int32_t Asset(const CUILayers::Item& it, const std::string& k, uint32_t kinds)
    {
        const std::string v = Get(it, k);
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 0);
        // Empty text has to be caught before the number test, since it also leaves end at the
        // terminator and would otherwise give index 0.
        if (v.empty()) return -1;
        // Only a text that is a number to its end is an index, so "12" is 12 but "3d_wall" stops
        // at the d and is looked up as a name. Base 0 also takes 0x10 as 16 and 010 as 8.
        if (!*end) return (int32_t)n;
        int64_t index = 0;
        std::string why;
        // Constants are accepted along with the asset kinds asked for.
        if (!resolve(v, kinds | kNameConstant, &index, &why)) throw it.where + ": " + k + "=" + v + ": " + why;
        return (int32_t)index;
    }

    // Code entries go by name alone, so digits are looked up as a name too. A key left out gives
    // -1, and an unknown name ends the write.
    int32_t Code(const CUILayers::Item& it, const std::string& k)
    {
        const std::string name = Get(it, k);
        if (name.empty()) return -1;
        auto f = codeIndex.find(name);
        if (f == codeIndex.end()) throw it.where + ": no code entry named " + name;
        return f->second;
    }
    // Writes the record at the current position; children after it.
    void Record(const CUILayers::Item& it)
    {
        // The number is taken before any child is written, which gives each record its own label
        // prefix: a layer is uilr_0, its first child uilr_1, and that child's first child uilr_2.
        const std::string me = "uilr_" + std::to_string(labels++);
        c.U32(it.type);
        // Layers and nodes hold the offset of their properties, the child count and one offset per
        // child, then the properties, then the child records. With two children that is type,
        // offset, 2, offset, offset. The offsets are written as labels because their targets come
        // later in the chunk.
        if (it.type == 0 || it.type == 1)
        {
            c.LabelOffset(me + "_p");
            c.U32((uint32_t)it.children.size());
            std::vector<std::string> kids;
            for (size_t i = 0; i < it.children.size(); ++i)
            {
                kids.push_back(me + "_c" + std::to_string(i));
                c.LabelOffset(kids.back());
            }
            c.Label(me + "_p");
            if (it.type == 0)
            {
                c.StringText(Get(it, "name"));
                const std::string kind = Get(it, "kind", "gui");
                // Any kind other than the two words is taken as a number, so kind=3 is stored as
                // 3.
                c.I32(kind == "gui" ? 1 : kind == "view" ? 2 : (int32_t)std::strtol(kind.c_str(), nullptr, 0));
                c.U32((uint32_t)Num(it, "visible", 1));
                Container(c, it);
            }
            else
            {
                OptText(c, it, "name");
                for (const char* k : {"width", "height", "minwidth", "minheight", "maxwidth", "maxheight", "left",
                                      "right", "top", "bottom"})
                    Length(c, it, k);
                c.U32((uint32_t)Num(it, "clipcontent"));
                c.U32((uint32_t)Num(it, "positiontype", 1)); // relative
                c.U32((uint32_t)Num(it, "alignself"));       // auto
                for (const char* k : {"marginleft", "marginright", "margintop", "marginbottom"})
                    Length(c, it, k);
                c.F32((float)Num(it, "flexgrow"));
                c.F32((float)Num(it, "flexshrink"));
                Container(c, it);
            }
            // The label is placed right before its record, at the spot the offset list refers to.
            // Each child finishes its whole subtree before the next sibling starts.
            for (size_t i = 0; i < it.children.size(); ++i)
            {
                c.Label(kids[i]);
                Record(it.children[i]);
            }
            return;
        }
        // Elements have no children, so two zero words stand where a layer or node has its
        // properties offset and child count. A bare record of a type not handled below, such as 9,
        // ends after them.
        c.U32(0);
        c.U32(0); // not read
        if (it.type == 3)
        {
            c.I32((int32_t)Num(it, "x"));
            c.I32((int32_t)Num(it, "y"));
            c.I32(Asset(it, "object", kNameObject));
            // An instance without an id is stored with -1.
            c.I32((int32_t)Num(it, "id", -1));
            c.I32(Code(it, "create"));
            c.F32((float)Num(it, "scalex", 1));
            c.F32((float)Num(it, "scaley", 1));
            c.F32((float)Num(it, "imagespeed", 1));
            c.I32((int32_t)Num(it, "imageindex"));
            // Numbers pass through a double, which holds all 32-bit values exactly, so the default
            // with every bit set survives the conversion.
            c.U32((uint32_t)Num(it, "colour", 0xFFFFFFFFu));
            c.F32((float)Num(it, "angle"));
            c.I32(Code(it, "precreate"));
            Flex(c, it);
        }
        else if (it.type == 4 || it.type == 5)
        {
            OptText(c, it, "name");
            // Sequences and sprites share one layout; only the key and the kind of name looked up
            // differ.
            c.I32(it.type == 4 ? Asset(it, "sequence", kNameSequence) : Asset(it, "sprite", kNameSprite));
            c.I32((int32_t)Num(it, "x"));
            c.I32((int32_t)Num(it, "y"));
            c.F32((float)Num(it, "scalex", 1));
            c.F32((float)Num(it, "scaley", 1));
            c.U32((uint32_t)Num(it, "colour", 0xFFFFFFFFu));
            c.F32((float)Num(it, "imagespeed", 1));
            c.I32((int32_t)Num(it, "speedtype"));
            c.F32((float)Num(it, "frame"));
            c.F32((float)Num(it, "angle"));
            Flex(c, it);
        }
        else if (it.type == 6)
        {
            OptText(c, it, "name");
            c.I32((int32_t)Num(it, "x"));
            c.I32((int32_t)Num(it, "y"));
            c.I32(Asset(it, "font", kNameFont));
            c.F32((float)Num(it, "scalex", 1));
            c.F32((float)Num(it, "scaley", 1));
            c.F32((float)Num(it, "angle"));
            c.U32((uint32_t)Num(it, "colour", 0xFFFFFFFFu));
            c.F32((float)Num(it, "originx"));
            c.F32((float)Num(it, "originy"));
            OptText(c, it, "text");
            c.I32((int32_t)Num(it, "alignment"));
            for (const char* k : {"charspacing", "linespacing", "paragraphspacing", "framewidth", "frameheight"})
                c.F32((float)Num(it, k));
            c.U32((uint32_t)Num(it, "wrap"));
            c.U32((uint32_t)Num(it, "wrapmode"));
            c.I32((int32_t)Num(it, "textorigin"));
            Flex(c, it);
        }
    }
};
} // namespace

// Inside an open layer every directive is claimed, even an unknown one, so that Directive can
// reject it with a message about the block.
bool CUILayers::Takes(const std::string& d) const
{
    return !m_open.empty() || d == ".uilayer";
}

// Handles one line and returns "" or an error that starts with where. Call it only when Takes says
// yes: the element directives use the innermost open block without checking that there is one.
std::string CUILayers::Directive(const std::string& d, const std::vector<std::string>& args, const std::string& where)
{
    Item it;
    it.where = where;
    size_t first = 0;
    const std::set<std::string>* allowed[3] = {nullptr, nullptr, nullptr};
    if (d == ".uilayer")
    {
        if (!m_open.empty()) return where + ": .uilayer inside a .uilayer";
        if (args.empty()) return where + ": .uilayer takes a name";
        it.type = 0;
        // The name is the first operand, stored directly as a key; the loop below starts after it,
        // and name= is not among a layer's keys.
        it.keys["name"] = args[0];
        first = 1;
        static const std::set<std::string> kLayer = {"kind", "visible"};
        allowed[0] = &kLayer;
        allowed[1] = &kContainer;
    }
    else if (d == ".enduilayer" || d == ".enduinode")
    {
        const bool layer = d == ".enduilayer";
        // The closing word has to match the innermost block, so .enduilayer is refused while a
        // .uinode is still open.
        if (m_open.empty() || (m_open.back()->type == 0) != layer) return where + ": " + d + " without its block";
        m_open.pop_back();
        return "";
    }
    else if (d == ".uirecord")
    {
        if (args.size() != 1) return where + ": .uirecord takes a record type";
        it.type = (uint32_t)std::strtoul(args[0].c_str(), nullptr, 0);
        // The record is added but never opened, so even type 1 takes no children and needs no
        // .enduinode. Having no keys, it is written with the defaults of its type.
        m_open.back()->children.push_back(it);
        return "";
    }
    else
    {
        static const std::map<std::string, std::pair<uint32_t, const std::set<std::string>*>> kinds = {
            {".uinode", {1, &kNode}},         {".uiinstance", {3, &kInstance}}, {".uisequence", {4, &kAsset}},
            {".uisprite", {5, &kAsset}},      {".uitext", {6, &kText}}};
        auto f = kinds.find(d);
        if (f == kinds.end()) return where + ": unknown directive in .uilayer '" + d + "'";
        it.type = f->second.first;
        allowed[0] = f->second.second;
        // Nodes lay out children and so take the container keys; the other elements take the flex
        // keys.
        allowed[1] = it.type == 1 ? &kContainer : &kFlex;
    }
    for (size_t i = first; i < args.size(); ++i)
    {
        std::string a = args[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos) return where + ": " + d + " takes key=value operands, got '" + a + "'";
        // The split is at the first '=', so text=a=b gives the key text and the value a=b.
        std::string key = a.substr(0, eq), value = a.substr(eq + 1);
        // key= "quoted text" comes as two operands.
        if (value.empty() && i + 1 < args.size()) value = args[++i];
        bool ok = false;
        for (const auto* set : allowed)
            ok = ok || (set && set->count(key));
        if (!ok) return where + ": " + d + " has no key '" + key + "'";
        // A key given twice keeps its last value.
        it.keys[key] = value;
    }
    if (it.type == 0)
    {
        m_layers.push_back(it);
        // The pointer stays valid because m_layers grows only while no layer is open.
        m_open.push_back(&m_layers.back());
        return "";
    }
    auto& kids = m_open.back()->children;
    kids.push_back(it);
    // A parent's list grows only when the parent is innermost, that is, after its earlier child
    // nodes were closed. Growth may move those siblings in memory, but no pointer in m_open refers
    // to them any more. Code that adds children elsewhere has to keep this order.
    if (it.type == 1) m_open.push_back(&kids.back());
    return "";
}

// Walks the layers depth first, so ids come in declaration order and duplicates are all kept.
// Instances without an id add nothing.
std::vector<std::pair<int64_t, std::string>> CUILayers::InstanceIds() const
{
    std::vector<std::pair<int64_t, std::string>> out;
    std::function<void(const Item&)> walk = [&](const Item& it)
    {
        if (it.type == 3)
            if (auto f = it.keys.find("id"); f != it.keys.end())
                out.push_back({std::strtoll(f->second.c_str(), nullptr, 0), it.where});
        for (const Item& child : it.children)
            walk(child);
    };
    for (const Item& layer : m_layers)
        walk(layer);
    return out;
}

// Names the innermost open block with the line it began on, or gives "" when all are closed.
std::string CUILayers::OpenBlock() const
{
    return m_open.empty() ? "" : m_open.back()->where + ": missing " +
                                     (m_open.back()->type == 0 ? ".enduilayer" : ".enduinode");
}

std::string CUILayers::Write(CArchiveWriter& w, const std::map<std::string, int>& codeIndex,
                             const NameResolver& resolve) const
{
    if (m_layers.empty()) return "";
    CChunkData c;
    Writer wr{c, codeIndex, resolve};
    c.U32((uint32_t)m_layers.size());
    // The offsets of all layers follow the count, ahead of the first record. Their labels begin
    // with uilr_top_, which keeps them apart from the numbered ones made by Record.
    for (size_t i = 0; i < m_layers.size(); ++i)
        c.LabelOffset("uilr_top_" + std::to_string(i));
    // A bad value can turn up halfway through a record. The chunk is built in a local and handed
    // to w only after the loop, so a failed write adds nothing to the archive.
    try
    {
        for (size_t i = 0; i < m_layers.size(); ++i)
        {
            c.Label("uilr_top_" + std::to_string(i));
            wr.Record(m_layers[i]);
        }
    }
    catch (const std::string& e)
    {
        return e;
    }
    w.AddChunk("UILR", std::move(c));
    return "";
}
} // namespace gameasm
