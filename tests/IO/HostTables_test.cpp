// The tables the host fills in before main: every program that links the host has
// them filled (the linker must not drop a fill that nothing names), and a lower
// floor left without a host answers with its neutral result instead of calling
// through an empty entry.
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_OS.h"
#include "Files/Function/Function_SecureSave.h"
#include "Files/IO/IO_Clipboard.h"
#include "Files/IO/IO_Device.h"
#include "Files/IO/IO_Paths.h"
#include "Files/IO/IO_Video.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
// Empties a table for the scope and puts the host's back.
template <typename T> struct Emptied
{
    explicit Emptied(T& table) : table(table), saved(table) { table = T{}; }
    ~Emptied() { table = saved; }
    T& table;
    T saved;
};

template <typename T> bool AllFilled(const T& table)
{
    const void* const* entry = reinterpret_cast<const void* const*>(&table);
    for (size_t i = 0; i < sizeof(T) / sizeof(void*); ++i)
        if (!entry[i]) return false;
    return true;
}
} // namespace

TEST(HostTables, EveryTableIsFilledBeforeMain)
{
    const std::pair<const char*, bool> tables[] = {
        {"device", AllFilled(g_DeviceHostOps)},     {"clipboard", AllFilled(g_ClipboardHostOps)},
        {"debug", AllFilled(g_DebugHostOps)},       {"extension", AllFilled(g_ExtensionHostOps)},
        {"video", AllFilled(g_VideoDecoderOps)},    {"paths", AllFilled(g_PathHostOps)},
        {"clock", AllFilled(g_ClockSource)},        {"dialogs", AllFilled(g_DialogHostOps)},
        {"device id", AllFilled(g_DeviceIdHostOps)},
    };
    for (const auto& [name, filled] : tables)
        EXPECT_TRUE(filled) << name;
}

TEST(HostTables, WithoutAHostNothingResolvesAndNothingIsShown)
{
    {
        Emptied<PathHostOps> paths(g_PathHostOps);
        EXPECT_STREQ(iOS_GetBundlePath(), "");
        EXPECT_STREQ(iOS_GetSavePath(), "");
        EXPECT_EQ(iOS_GetCachePath(), nullptr);
        EXPECT_STREQ(iOS_GetTempPath(), "/tmp/");
        iOS_ClearPathsComputed();
        // No save area: a save name resolves to nothing rather than to the root.
        char destination[LOADSAVE_PATH_MAX];
        LoadSave_GetSavePath(destination, "score.ini");
        EXPECT_STREQ(destination, "");
    }
    {
        Emptied<DialogHostOps> dialogs(g_DialogHostOps);
        EXPECT_FALSE(HostDialogs_Show(0, "caption", "text", "default"));
        EXPECT_FALSE(HostDialogs_ShowBlocking("title", "text"));
        EXPECT_EQ(HostDialogs_ChooseFile(false, "title", "", "", ""), nullptr);
    }
    {
        Emptied<DeviceIdHostOps> id(g_DeviceIdHostOps);
        EXPECT_EQ(OS_GetDeviceId(), nullptr);
        EXPECT_EQ(SecureSave_MakeSignature("payload", 7), nullptr);
    }
    {
        Emptied<ClipboardHostOps> clipboard(g_ClipboardHostOps);
        Clipboard_SetText("kept nowhere");
        std::string text = "untouched";
        EXPECT_FALSE(Clipboard_HasText());
        EXPECT_FALSE(Clipboard_GetText(&text));
        EXPECT_EQ(text, "untouched");
    }
}

TEST(HostTables, WithoutAHostClockTheRawClockRuns)
{
    Emptied<ClockSource> clock(g_ClockSource);
    const int64_t before = HostClock_NowMicros();
    HostClock_SleepMicros(1);
    EXPECT_GT(before, 0);
    EXPECT_GE(HostClock_NowMicros(), before);
}
