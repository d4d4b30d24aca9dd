// The presenter: what happens to a frame the runner asked to present.
//
// Headless it only counts presents; with a window (Host_Window) each present
// shows the frame there. With a dump directory every frame the host runs writes
// DIR/frame-NNNNNN.png (RGBA8, top row first; NNNNNN counts frames from 0): a
// presented frame reads the game view's colour texture back, a frame the game did
// not present (the one that changes room) repeats the picture still on screen, so
// --frames N gives N pictures. The redraws of the launch (splash video and images,
// before the runner starts) are presented too, dumped as DIR/launch-NNNNNN.png.
// A frame neither shown nor dumped ends as a shown one would: the driver is
// given its commands and the host waits for the frame before last (a fence),
// so that a software rasterizer's queue does not grow with every frame and the
// frame's CPU is spent in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Sets the dump directory ("" for none; made when missing) and resets the count.
void HostPresenter_Init(const std::string& dumpDirectory);
// Presents the current frame buffer. False when a dump could not be written.
bool HostPresenter_Present();
// The end of a frame the host ran: presents it when the game asked to, else
// only writes its picture when dumping. False when a dump could not be written.
bool HostPresenter_EndFrame(bool presented);
// Whether the presented frames are seen: a window is open or frames are dumped.
bool HostPresenter_Watched();
// Presents a redraw of the launch. False when a dump could not be written.
bool HostPresenter_PresentLaunch();
long long HostPresenter_Count();
// Reads the bound frame buffer back as RGBA8, top row first.
bool HostPresenter_ReadFrame(int width, int height, std::vector<uint8_t>* rgba);
// Writes RGBA8 pixels (top row first) as a PNG; false with a message on failure.
bool HostPresenter_WritePNG(const char* path, int width, int height, const uint8_t* rgba);
