// GIF capture builtins and the NeuQuant colour quantiser (see the header).
#include "Files/Function/Function_Gif.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <gif_lib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// =============================================================================
// [SECTION] quantiser
// =============================================================================

namespace
{
// The network has one neuron per palette entry, so an index from Lookup fits the single byte that
// GIF rasters use.
constexpr int32_t kNetSize = 256;
constexpr int32_t kSpecials = 3;
constexpr int32_t kBackground = 2;
// The 253 entries that learn. The three reserved ones sit below them at indices 0 to 2, and the
// training code takes care to leave those alone.
constexpr int32_t kCutNetSize = kNetSize - kSpecials;
constexpr int32_t kMaxNetPos = kNetSize - 1;
constexpr int32_t kCycles = 100;
constexpr int32_t kRadiusBiasShift = 6;
// The radius is kept with six fractional bits so that a slow decay is not lost to integer
// division. It starts at 256 / 8 = 32 neurons, stored as 32 << 6 = 2048.
constexpr int32_t kInitBiasRadius = (kNetSize / 8) << kRadiusBiasShift;
constexpr int32_t kRadiusDec = 30;
// Fixed-point learning rate, where 1024 stands for 1.0. Learn divides by this constant again
// before it moves a neuron.
constexpr int32_t kInitAlpha = 1 << 10;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = 1.0;
// Strides for walking the pixels. All four are prime, so a stride that does not divide the pixel
// count is coprime to it, and the walk reaches every position before it repeats one.
constexpr int32_t kPrimes[4] = {499, 491, 487, 503};
constexpr int32_t kMinQuantisePixels = kPrimes[3];

// Usable only in the order Setup, Learn, Fix, BuildIndex, Lookup. Learn trains the floating-point
// network, Fix rounds it into colourMap, BuildIndex sorts colourMap in place and fills netIndex,
// and Lookup needs both. A caller that wants the palette in network order must read colourMap
// between Fix and BuildIndex. There is no constructor, so nothing holds a defined value before
// Setup.
struct NeuQuant
{
    double network[kNetSize][3]; // blue, green, red
    double bias[kNetSize], freq[kNetSize];
    int32_t colourMap[kNetSize][4]; // blue, green, red, network position
    // For each green value, the row of the sorted colourMap at which Lookup begins.
    int32_t netIndex[256];

    void Setup()
    {
        // Black, white, and a third entry that stays black until Learn overwrites it with the
        // first sampled pixel.
        for (int32_t c = 0; c < 3; ++c)
        {
            network[0][c] = 0;
            network[1][c] = 255;
            network[2][c] = 0;
        }
        // The learning neurons start evenly along the grey diagonal, from 0 up to 252 * 255 / 253,
        // about 254. Neighbouring indices therefore begin as similar colours, which is what makes
        // moving neighbours together meaningful.
        for (int32_t c = 0; c < kCutNetSize; ++c)
            for (int32_t k = 0; k < 3; ++k) network[kSpecials + c][k] = c * 255.0 / kCutNetSize;
        for (int32_t i = 0; i < kNetSize; ++i)
        {
            // Equal shares that add up to 1 over the 256 entries.
            freq[i] = 1.0 / kNetSize;
            bias[i] = 0;
        }
    }

    // The winner by biased distance; the frequencies and biases follow the best.
    int32_t Contest(double b, double g, double r)
    {
        // An exact hit on a reserved colour returns before any frequency or bias changes. Learn
        // sees an index below kSpecials and trains nothing for that sample.
        for (int32_t i = 0; i < kSpecials; ++i)
            if (network[i][0] == b && network[i][1] == g && network[i][2] == r) return i;
        double bestd = 1e30, bestBiasd = 1e30;
        int32_t best = -1, bestBias = -1;
        for (int32_t i = kSpecials; i < kNetSize; ++i)
        {
            const double* n = network[i];
            const double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
            if (dist < bestd)
            {
                bestd = dist;
                best = i;
            }
            // A neuron that seldom wins gathers a positive bias, which shortens its biased
            // distance until it gets a turn. Without this a few neurons would take most samples
            // and the others would stay unused.
            const double biasDist = dist - bias[i];
            if (biasDist < bestBiasd)
            {
                bestBiasd = biasDist;
                bestBias = i;
            }
            // Every learning neuron's frequency fades by 1/1024 per sample, and its bias grows by
            // what is left. At the starting frequency of 1/256, some 256 samples add about 1 to
            // the bias.
            freq[i] -= kBeta * freq[i];
            bias[i] += kBetaGamma * freq[i];
        }
        // One win costs a full 1 of bias, so a neuron that wins about once in 256 samples stays
        // level. The plain nearest neuron pays here, even when the biased winner returned below is
        // another one. Distances are at most 765, far under the 1e30 start, so best has been set
        // by now.
        freq[best] += kBeta;
        bias[best] -= kBetaGamma;
        return bestBias;
    }

    // Pulls a neuron towards the colour by the fraction a: 0 leaves it alone and 1 lands on the
    // colour. With a = 0.5, a component at 100 and a target of 200 it becomes 150.
    static void Move(double* n, double a, double b, double g, double r)
    {
        n[0] -= a * (n[0] - b);
        n[1] -= a * (n[1] - g);
        n[2] -= a * (n[2] - r);
    }

    // Pulls the winner's neighbours on both sides, less with distance. rad must not be 0, because
    // the falloff divides by its square; Learn skips the call in that case.
    void AlterNeighbours(double alpha, int32_t rad, int32_t i, double b, double g, double r)
    {
        // Both bounds are exclusive. lo is at least 2, so the lowest neuron touched is 3 and the
        // reserved entries keep their colours.
        const int32_t lo = std::max(i - rad, kSpecials - 1), hi = std::min(i + rad, kNetSize);
        int32_t j = i + 1, k = i - 1, m = 0;
        const double rad2 = (double)rad * rad;
        while (j < hi || k > lo)
        {
            // m is 0 for the adjacent pair, which gets the full alpha. With rad = 32 the furthest
            // pair has m = 30 and gets (1024 - 900) / 1024, about 0.12 of it. When one side
            // reaches its bound the other carries on alone.
            const double a = alpha * (rad2 - (double)m * m) / rad2;
            ++m;
            if (j < hi) Move(network[j++], a, b, g, r);
            if (k > lo) Move(network[k--], a, b, g, r);
        }
    }

    void Learn(const uint32_t* pixels, int32_t count, int32_t sampleFactor)
    {
        const int32_t samples = count / sampleFactor;
        // The last prime is the fallback when the first three all divide the count. The product of
        // all four exceeds the int32 range, so one of them always fits.
        int32_t step = kPrimes[3];
        for (int32_t k = 0; k < 3; ++k)
            if (count % kPrimes[k] != 0)
            {
                step = kPrimes[k];
                break;
            }
        // Training decays once per delta samples, about a hundred times in all. With 503 pixels
        // and a factor of 30 there are 16 samples and 16 / 100 is 0, which the modulo below could
        // not take.
        const int32_t delta = std::max(1, samples / kCycles);
        // The divisor of the alpha decay: 30 when every pixel is sampled, 30 + 29 / 3 = 39 at a
        // factor of 30. Sparser sampling makes the rate fall more slowly.
        const int32_t alphaDec = 30 + (sampleFactor - 1) / 3;
        int32_t alpha = kInitAlpha, biasRadius = kInitBiasRadius;
        int32_t rad = biasRadius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        int32_t pos = 0;
        for (int32_t i = 0; i < samples; ++i)
        {
            const uint32_t p = pixels[pos];
            const double r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
            if (i == 0)
            {
                // The third reserved entry takes the first pixel's exact colour. Contest then
                // finds an exact match for this very sample, so the first pixel trains no neuron.
                network[kBackground][0] = b;
                network[kBackground][1] = g;
                network[kBackground][2] = r;
            }
            const int32_t winner = Contest(b, g, r);
            if (winner >= kSpecials)
            {
                const double a = (double)alpha / kInitAlpha;
                Move(network[winner], a, b, g, r);
                if (rad) AlterNeighbours(a, rad, winner, b, g, r);
            }
            // The sum is taken in 64 bits, since pos + step could pass the int32 limit with a very
            // large count.
            pos = (int32_t)(((int64_t)pos + step) % count);
            if ((i + 1) % delta == 0)
            {
                // The first decay at a factor of 30 takes alpha from 1024 to 1024 - 26 = 998 and
                // biasRadius from 2048 to 2048 - 68 = 1980, which gives a radius of 30.
                alpha -= alpha / alphaDec;
                biasRadius -= biasRadius / kRadiusDec;
                rad = biasRadius >> kRadiusBiasShift;
                // With exclusive bounds a radius of 1 reaches no neighbour, so it is folded into 0
                // and the call is skipped.
                if (rad <= 1) rad = 0;
            }
        }
    }

    // Rounds the trained network to bytes. The fourth column remembers the network position,
    // because BuildIndex reorders the rows and Lookup must still answer with the original index.
    void Fix()
    {
        for (int32_t i = 0; i < kNetSize; ++i)
        {
            for (int32_t k = 0; k < 3; ++k)
            {
                int32_t v = (int32_t)(network[i][k] + 0.5);
                colourMap[i][k] = v < 0 ? 0 : v > 255 ? 255 : v;
            }
            colourMap[i][3] = i;
        }
    }

    // Sorted by green; netIndex gives where each green value's search starts.
    void BuildIndex()
    {
        int32_t previous = 0, start = 0;
        // A selection sort that fills netIndex as it goes: once row i is settled, its green value
        // can be compared with the run before it.
        for (int32_t i = 0; i < kNetSize; ++i)
        {
            int32_t smallPos = i, smallVal = colourMap[i][1];
            for (int32_t j = i + 1; j < kNetSize; ++j)
                if (colourMap[j][1] < smallVal)
                {
                    smallPos = j;
                    smallVal = colourMap[j][1];
                }
            // Whole rows are swapped, including the network position in column 3, so a colour and
            // its palette index stay together.
            if (smallPos != i)
                for (int32_t k = 0; k < 4; ++k) std::swap(colourMap[i][k], colourMap[smallPos][k]);
            if (smallVal != previous)
            {
                // A new green value closes the previous run. If rows 0 to 9 have green 0 and row
                // 10 has green 4, netIndex[0] becomes (0 + 10) >> 1 = 5, the middle of its run,
                // and the absent values 1 to 3 point at row 10.
                netIndex[previous] = (start + i) >> 1;
                for (int32_t j = previous + 1; j < smallVal; ++j) netIndex[j] = i;
                previous = smallVal;
                start = i;
            }
        }
        // The last run ends at the table's end. Green values above it, if there are any, start at
        // the last row, so every possible green has a valid starting row.
        netIndex[previous] = (start + kMaxNetPos) >> 1;
        for (int32_t j = previous + 1; j < 256; ++j) netIndex[j] = kMaxNetPos;
    }

    // Finds the nearest palette colour by summed absolute differences. It starts at the rows whose
    // green is close and walks outwards in both directions, i up and j down, until neither side
    // can improve.
    int32_t Lookup(int32_t r, int32_t g, int32_t b) const
    {
        // The largest possible difference is 765, so 1000 lets the first candidate win.
        int32_t bestd = 1000, best = kMaxNetPos;
        int32_t i = netIndex[g], j = i - 1;
        auto consider = [&](const int32_t* p, int32_t dist)
        {
            // dist arrives holding the green difference. Blue is added next, and red is left out
            // when the sum is already no better.
            dist += std::abs(p[0] - b);
            if (dist >= bestd) return;
            dist += std::abs(p[2] - r);
            if (dist < bestd)
            {
                bestd = dist;
                best = p[3];
            }
        };
        while (i < kNetSize || j >= 0)
        {
            if (i < kNetSize)
            {
                const int32_t* p = colourMap[i];
                const int32_t dist = p[1] - g;
                // The rows are sorted by green. Once the green difference alone reaches the best
                // total, every row further on is at least as far, so this direction is finished.
                if (dist >= bestd)
                    i = kNetSize;
                else
                {
                    ++i;
                    consider(p, std::abs(dist));
                }
            }
            if (j >= 0)
            {
                const int32_t* p = colourMap[j];
                const int32_t dist = g - p[1];
                if (dist >= bestd)
                    j = -1;
                else
                {
                    --j;
                    consider(p, std::abs(dist));
                }
            }
        }
        return best;
    }
};
} // namespace

// Packs the top three bits of red, three of green and two of blue into one byte. Pure red 0x0000FF
// gives 7 << 5 = 224 and white gives 255. FixedPalette unpacks the same layout, so the two must
// change together.
int32_t Gif_FixedPaletteIndex(uint32_t colour)
{
    const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return (int32_t)((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
}

bool Gif_Quantise(const uint32_t* pixels, int32_t count, int32_t sampleFactor, uint8_t (&map)[256][3],
                  uint8_t* indices)
{
    if (sampleFactor < 1 || sampleFactor > 30)
    {
        VM_Error("Sample must be 1..30");
        return false;
    }
    if (count < kMinQuantisePixels)
    {
        VM_Error("Gif too small");
        return false;
    }
    // The state takes about 15 KB, so it lives on the heap rather than the stack. When the
    // allocation fails the result is false with no message.
    auto* nq = (NeuQuant*)MemMgr_Alloc(sizeof(NeuQuant));
    if (!nq) return false;
    nq->Setup();
    nq->Learn(pixels, count, sampleFactor);
    nq->Fix();
    // The palette is copied while colourMap is still in network order, turning blue, green, red
    // into red, green, blue. After BuildIndex the rows are sorted by green and would no longer
    // match the positions Lookup returns.
    for (int32_t i = 0; i < kNetSize; ++i)
    {
        map[i][0] = (uint8_t)nq->colourMap[i][2];
        map[i][1] = (uint8_t)nq->colourMap[i][1];
        map[i][2] = (uint8_t)nq->colourMap[i][0];
    }
    nq->BuildIndex();
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t p = pixels[i];
        indices[i] = (uint8_t)nq->Lookup(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
    }
    MemMgr_Free(nq);
    return true;
}

// =============================================================================
// [SECTION] the GIF table
// =============================================================================

namespace
{
using Args = RValue*;

// One open GIF. It owns its giflib file and its output buffer; background is an index into the
// fixed palette, not a colour.
struct GifWriter
{
    GifFileType* file = nullptr;
    int32_t buffer = -1;
    int32_t width = 0, height = 0;
    uint8_t background = 0;
};

// A null entry is a free slot. Entries are not moved down when a GIF closes, so the handles of the
// others stay valid.
std::vector<GifWriter*> s_gifs;
constexpr int32_t kMaxSide = 8192;

// giflib's output callback. UserData carries the buffer's index itself, cast to a pointer. A
// returned count below the one asked for makes giflib treat the write as failed.
int WriteToBuffer(GifFileType* file, const GifByteType* bytes, int count)
{
    const int32_t index = (int32_t)(intptr_t)file->UserData;
    return Buffer_WriteBytes(index, bytes, count) >= 0 ? count : 0;
}

// Null for a negative index, one past the table or a free slot.
GifWriter* GifArg(const RValue* args)
{
    const int32_t i = VXGI32(args, 0);
    return i >= 0 && (size_t)i < s_gifs.size() ? s_gifs[(size_t)i] : nullptr;
}

// Reuses the lowest free slot, else grows the table 1, 2, 4, 8 and returns the first new entry.
// The slot still reads as free until the caller stores a writer in it.
int32_t TakeSlot()
{
    for (size_t i = 0; i < s_gifs.size(); ++i)
        if (!s_gifs[i]) return (int32_t)i;
    const size_t first = s_gifs.size();
    s_gifs.resize(first ? first * 2 : 1, nullptr);
    return (int32_t)first;
}

ColorMapObject* FixedPalette()
{
    GifColorType colours[256];
    for (int32_t i = 0; i < 256; ++i)
    {
        const int32_t r = i >> 5, g = (i >> 2) & 7, b = i & 3;
        // Each channel takes the middle of the range its bits cover. Red 7 becomes 7.5 * 255 / 8 =
        // 239 and red 0 becomes 15, so index 0 is a very dark colour rather than pure black.
        colours[i].Red = (GifByteType)((r + 0.5) * 255 / 8);
        colours[i].Green = (GifByteType)((g + 0.5) * 255 / 8);
        colours[i].Blue = (GifByteType)((b + 0.5) * 255 / 4);
    }
    return GifMakeMapObject(256, colours);
}

// Writes the screen descriptor and every frame, as EGifSpew would, but frees
// the previous frame's colour map copy before a frame without one (giflib drops
// that pointer otherwise).
void Encode(GifFileType* file)
{
    // EGifPutScreenDesc replaces SColorMap with a copy of its own, so the original pointer is kept
    // here to be freed.
    ColorMapObject* global = file->SColorMap;
    const bool put = EGifPutScreenDesc(file, file->SWidth, file->SHeight, file->SColorResolution,
                                       file->SBackGroundColor, global) != GIF_ERROR;
    // The descriptor keeps a copy of the map, which the close frees.
    if (file->SColorMap != global) GifFreeMapObject(global);
    if (!put) return;
    for (int i = 0; i < file->ImageCount; ++i)
    {
        SavedImage* image = &file->SavedImages[i];
        for (int j = 0; j < image->ExtensionBlockCount; ++j)
        {
            const ExtensionBlock& e = image->ExtensionBlocks[j];
            // A continuation block belongs to the extension before it. The looping block and its
            // data thus share one leader and one trailer, while the graphics control block gets
            // its own pair.
            if (e.Function != CONTINUE_EXT_FUNC_CODE) EGifPutExtensionLeader(file, e.Function);
            EGifPutExtensionBlock(file, e.ByteCount, e.Bytes);
            if (j == image->ExtensionBlockCount - 1 || image->ExtensionBlocks[j + 1].Function != CONTINUE_EXT_FUNC_CODE)
                EGifPutExtensionTrailer(file);
        }
        const GifImageDesc& d = image->ImageDesc;
        if (!d.ColorMap && file->Image.ColorMap)
        {
            GifFreeMapObject(file->Image.ColorMap);
            file->Image.ColorMap = nullptr;
        }
        if (EGifPutImageDesc(file, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) == GIF_ERROR) return;
        for (int y = 0; y < d.Height; ++y)
            if (EGifPutLine(file, image->RasterBits + (size_t)y * d.Width, d.Width) == GIF_ERROR) return;
    }
}

// Encodes the frames (or drops them) and closes the file. Closing frees the
// file but not its saved frames: they are freed here from a stand-in.
void Close(GifFileType* file, bool encode)
{
    if (encode) Encode(file);
    GifFileType frames{};
    // The frames are taken off the file first, because EGifCloseFile frees the file structure and
    // they would be out of reach afterwards.
    frames.SavedImages = file->SavedImages;
    frames.ImageCount = file->ImageCount;
    file->SavedImages = nullptr;
    file->ImageCount = 0;
    EGifCloseFile(file, nullptr);
    GifFreeSavedImages(&frames);
}

// Drops one GIF without encoding it; a free slot is left as it is. The file is closed before its
// buffer is freed because closing still writes the GIF's end marker through WriteToBuffer.
void Discard(int32_t slot)
{
    GifWriter* w = s_gifs[(size_t)slot];
    if (!w) return;
    if (w->file) Close(w->file, false);
    Buffer_Free(w->buffer);
    delete w;
    s_gifs[(size_t)slot] = nullptr;
}

void F_GifOpen(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    if (argc < 2)
    {
        VM_Error("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = VXGI32(args, 0), height = VXGI32(args, 1);
    const uint8_t background = argc > 2 ? (uint8_t)Gif_FixedPaletteIndex((uint32_t)VXGI32(args, 2)) : 0;
    // A canvas as large as the largest surface at most: every frame holds its
    // pixels twice while it is quantised.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    const int32_t buffer = Buffer_Create(16384, 1, 1);
    if (buffer < 0) return;
    int error = 0;
    GifFileType* file = EGifOpen((void*)(intptr_t)buffer, WriteToBuffer, &error);
    if (!file)
    {
        Buffer_Free(buffer);
        return;
    }
    // The slot is taken after everything that can fail, so an early return leaves the table as it
    // was.
    const int32_t slot = TakeSlot();
    auto* w = new GifWriter{file, buffer, width, height, background};
    s_gifs[(size_t)slot] = w;
    // These fields are merely stored here; Encode hands them to giflib when the GIF is saved. The
    // file owns the colour map from now on.
    file->SWidth = width;
    file->SHeight = height;
    file->SColorResolution = 8;
    file->SBackGroundColor = w->background;
    file->SColorMap = FixedPalette();
    RValue_SetReal(r, slot);
}

// Arguments are the GIF, the surface, the delay, then optional x and y offsets and a quantise
// flag. The frame has the canvas's size, and the offsets choose which surface pixel lands at its
// top left. The result stays -1 unless the frame was added.
void F_GifAddSurface(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    if (argc < 3) return;
    int32_t xoff = 0, yoff = 0;
    bool quantise = true;
    if (argc >= 5)
    {
        xoff = VXGI32(args, 3);
        yoff = VXGI32(args, 4);
    }
    if (argc >= 6) quantise = VXGI32(args, 5) != 0;
    GifWriter* w = GifArg(args);
    const int32_t surface = Arg_GetRefIndex(args, 1, SURFACE_REF_TYPE, false);
    const int32_t delay = VXGI32(args, 2);
    const CSurface* s = GR_Surface_Find(surface);
    if (!w || !s) return;
    const int32_t format = GR_Surface_GetFormat(surface);
    if (format != 6)
    {
        g_ConsoleOutput.Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                               GR_Surface_GetFormatName(format), GR_Surface_GetFormatName(6));
        return;
    }
    // Before anything is allocated: the error may leave as a script exception.
    if (quantise && (int64_t)w->width * w->height < kMinQuantisePixels)
    {
        VM_Error("Gif too small");
        return;
    }
    uint8_t* block = GR_Surface_ReadPixels(GR_Texture_GetDeviceTexture(s->colourPage), 0, 0, s->width, s->height);
    if (!block) return;
    const auto* pixels = (const uint32_t*)block;
    const size_t n = (size_t)w->width * (size_t)w->height;
    // Comes from malloc because giflib releases a frame's RasterBits with free.
    auto* raster = (GifByteType*)malloc(n);
    if (!raster)
    {
        MemMgr_Free(block);
        return;
    }
    // For the fixed palette this colours the canvas pixels that the surface does not cover. The
    // quantised path overwrites the whole raster.
    memset(raster, w->background, n);
    ColorMapObject* map = nullptr;
    bool ok = true;
    auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < s->width && y < s->height; };
    if (!quantise)
    {
        for (int32_t y = 0; y < w->height; ++y)
            for (int32_t x = 0; x < w->width; ++x)
                if (inside(x + xoff, y + yoff))
                    raster[(size_t)y * w->width + x] = (GifByteType)Gif_FixedPaletteIndex(
                        pixels[(size_t)(y + yoff) * s->width + (x + xoff)]);
    }
    else
    {
        // Pixels outside the surface stay 0, which is black, and take part in the training like
        // any others.
        std::vector<uint32_t> window(n, 0);
        for (int32_t y = 0; y < w->height; ++y)
            for (int32_t x = 0; x < w->width; ++x)
                if (inside(x + xoff, y + yoff))
                    window[(size_t)y * w->width + x] = pixels[(size_t)(y + yoff) * s->width + (x + xoff)];
        uint8_t colours[256][3];
        ok = n <= 0x7FFFFFFF && Gif_Quantise(window.data(), (int32_t)n, 30, colours, raster);
        if (ok)
        {
            GifColorType entries[256];
            for (int32_t i = 0; i < 256; ++i) entries[i] = {colours[i][0], colours[i][1], colours[i][2]};
            map = GifMakeMapObject(256, entries);
            ok = map != nullptr;
        }
    }
    MemMgr_Free(block);
    // Appends an empty frame to the file. Until this succeeds the raster and the map still belong
    // to this routine, which is why the failure path frees both.
    SavedImage* image = ok ? GifMakeSavedImage(w->file, nullptr) : nullptr;
    if (!image)
    {
        free(raster);
        GifFreeMapObject(map);
        return;
    }
    image->ImageDesc.Left = 0;
    image->ImageDesc.Top = 0;
    image->ImageDesc.Width = w->width;
    image->ImageDesc.Height = w->height;
    image->ImageDesc.Interlace = false;
    // From here on the frame owns the map and the raster, and Close releases them with the saved
    // frames. A null map makes the frame use the global fixed palette.
    image->ImageDesc.ColorMap = map;
    image->RasterBits = raster;
    static const unsigned char kNetscape[] = "NETSCAPE2.0";
    // In this well-known looping extension, 1 is the sub-block's id and the two zero bytes are a
    // repeat count of 0, which means forever.
    static const unsigned char kLoop[3] = {1, 0, 0};
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         (unsigned char*)kNetscape);
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         (unsigned char*)kLoop);
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    // GIF counts delays in hundredths of a second, so 10 shows the frame for a tenth of a second.
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    // The new frame is the last one, hence ImageCount - 1. Adding this block after the looping one
    // places it directly before the image, where the format expects it.
    EGifGCBToSavedExtension(&gcb, w->file, w->file->ImageCount - 1);
    RValue_SetReal(r, 0);
}

// Encodes the GIF into its buffer and closes the writer; the buffer's index, or
// -1 for a slot without a GIF. The slot is free again either way.
int32_t Finish(const RValue* args)
{
    const int32_t i = VXGI32(args, 0);
    if (i < 0 || (size_t)i >= s_gifs.size() || !s_gifs[(size_t)i]) return -1;
    GifWriter* w = s_gifs[(size_t)i];
    // Closing encodes the frames into the buffer, so the buffer is complete only after this call.
    // The writer is then deleted without freeing the buffer, which passes to the caller.
    Close(w->file, true);
    const int32_t buffer = w->buffer;
    delete w;
    s_gifs[(size_t)i] = nullptr;
    return buffer;
}

void F_GifSave(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    if (argc < 2) return;
    const char* name = VXGS(args, 1);
    const int32_t buffer = Finish(args);
    if (buffer < 0) return;
    if (IBuffer* b = Buffer_Get(buffer)) b->Save(name, 0, -1);
    Buffer_Free(buffer);
    RValue_SetReal(r, 0);
}

// The script receives the buffer's index and the buffer stays alive; F_GifSave, in contrast, frees
// it once it has been written out.
void F_GifSaveBuffer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    RValue_SetReal(r, Finish(args));
}
} // namespace

void Gif_FreeAll()
{
    for (size_t i = 0; i < s_gifs.size(); ++i) Discard((int32_t)i);
    s_gifs.clear();
    s_gifs.shrink_to_fit();
}

// gif_open is registered with -1 and checks its argument count itself, because the background
// colour is optional.
void InitGifFunctions()
{
    Function_Add("gif_add_surface", F_GifAddSurface, 3, false);
    Function_Add("gif_save", F_GifSave, 2, false);
    Function_Add("gif_save_buffer", F_GifSaveBuffer, 1, false);
    Function_Add("gif_open", F_GifOpen, -1, false);
}
