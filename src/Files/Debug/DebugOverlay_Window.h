// The overlay's windows: the base every window derives from and the list they
// are drawn in. Included only by the overlay's own files (it brings in the GUI
// library's header).
#pragma once
#include "Files/Debug/DebugOverlay.h"

#include <imgui.h>

#include <cstdint>
#include <string>

class LFDebugWindow
{
  public:
    LFDebugWindow(const char* name, uint32_t bit) : name(name), windowBit(bit) {}
    virtual ~LFDebugWindow() = default;
    virtual void ReadOpenFlag();
    virtual void PrepareNextWindow();
    virtual void Render() = 0;
    virtual void AfterRender() {}
    // The window's first position and size (DebugOverlay_FirstPlace), for its
    // Render to call before it begins its GUI window.
    void PlaceNextWindow();
    // Called by every Render just before it ends its GUI window.
    virtual void StoreCollapsedFlag();
    virtual void WriteOpenFlag();

    LFDebugWindow* next = nullptr;
    std::string name;
    bool open = false;
    uint32_t windowBit = 0;
};

// Where a window of the list first opens on the GUI's display, by its bit (any
// other bit: the place of the script-defined views): tiled so that none covers
// another when all are open.
void DebugOverlay_FirstPlace(uint32_t windowBit, ImVec2* pos, ImVec2* size);

// The list, in drawing and menu order (made at the first overlay frame).
LFDebugWindow* DebugOverlay_Windows();

// Each window's own file makes it.
LFDebugWindow* DebugOverlay_NewFPSWindow();
LFDebugWindow* DebugOverlay_NewLogWindow();
LFDebugWindow* DebugOverlay_NewAudioWindow();
LFDebugWindow* DebugOverlay_NewMemoryWindow();
LFDebugWindow* DebugOverlay_NewTextureGroupWindow();
LFDebugWindow* DebugOverlay_NewTextureWindow();
LFDebugWindow* DebugOverlay_NewFlexPanelWindow();
LFDebugWindow* DebugOverlay_NewDebugViewWindow();
// The script-defined views' toggles in the "Views" menu.
void DebugOverlay_ViewsMenu();
