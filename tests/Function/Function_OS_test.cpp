// The system version as os_version packs it: missing parts are 0, the first
// character that is not part of a number ends the version.
#include "Files/Function/Function_OS.h"

#include <gtest/gtest.h>

TEST(OSVersion, ReleaseTextsPackMajorMinorPatch)
{
    struct Case
    {
        const char* release;
        int32_t packed;
    } cases[] = {
        {"6.8.0-45-generic", 6 << 24 | 8 << 12},
        {"5.15.167.4-microsoft", 5 << 24 | 15 << 12 | 167},
        {"4.19", 4 << 24 | 19 << 12},
        {"7", 7 << 24},
        {"4.x.3", 4 << 24},
        {"", 0},
        {"linux", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.release ? c.release : "(null)");
        EXPECT_EQ(OS_PackVersion(c.release), c.packed);
    }
}
