// UI layers (UILR) written from the assembler's block directives:
//
//   .uilayer NAME [kind=gui|view|N] [visible=0|1] [CONTAINER...]
//       .uinode [name=NAME] [NODE...] [CONTAINER...]   ; nests; its children follow
//           .uisprite sprite=N [name=NAME] [ASSET...] [FLEX...]
//       .enduinode
//       .uiinstance object=N [id=N] [create=CODE] [precreate=CODE] [INSTANCE...] [FLEX...]
//       .uisequence sequence=N [name=NAME] [ASSET...] [FLEX...]
//       .uitext font=N text= "TEXT" [name=NAME] [TEXT...] [FLEX...]
//       .uirecord TYPE          ; a bare child record of that type (tests the reader)
//   .enduilayer
//
// Lengths are N (points), N% (percent) or auto; a length left out is undefined.
// The keys of each group are listed in docs/gameasm.md. Objects, sprites,
// sequences and fonts are given by index or by name. Layers are written in declaration
// order, each record after its children's offsets list.
// Depends on: ArchiveWriter.
#pragma once
#include "ArchiveWriter.h"
#include "Names.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gameasm
{
class CUILayers
{
  public:
    bool Takes(const std::string& d) const;
    std::string Directive(const std::string& d, const std::vector<std::string>& args, const std::string& where);
    std::string OpenBlock() const;
    // The ids given to UI-layer instances (id=N), with their lines.
    std::vector<std::pair<int64_t, std::string>> InstanceIds() const;
    // Adds the UILR chunk when a layer was declared; an error message or "".
    // The object, sprite, sequence and font of an element are numbers or names
    // (resolve turns a name into its index).
    std::string Write(CArchiveWriter& w, const std::map<std::string, int>& codeIndex,
                      const NameResolver& resolve) const;

    struct Item
    {
        uint32_t type = 1; // 1 node, 3..6 elements, other: a bare record
        std::map<std::string, std::string> keys;
        std::vector<Item> children;
        std::string where;
    };

  private:
    std::vector<Item> m_layers; // type 0
    std::vector<Item*> m_open;  // the layer and nodes being filled
};
} // namespace gameasm
