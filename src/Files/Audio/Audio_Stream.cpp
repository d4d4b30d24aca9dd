// File streams created by scripts.
#include "Files/Audio/Audio_Stream.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/IO/LoadSave.h"
#include "VXAL/src/VXAL.h"

// Turns a file name into a library stream and keeps g_StreamedSoundSet in step: an id enters the
// set only once the library has created the stream and leaves it only once the library has freed
// it.
int32_t Audio_StreamCreate(const char* name)
{
    if (!Audio_Guard("Audio_StreamCreate")) return -1;
    char path[LOADSAVE_PATH_MAX];
    path[0] = 0;
    // The save area is tried first, so a saved file hides a bundled one of the same name.
    if (name && LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, name);
    else if (name && LoadSave_BundleFileExists(name))
        LoadSave_GetBundlePath(path, name);
    if (!path[0])
    {
        Audio_ReportError("audio_create_stream: could not find file '%s'\n", name ? name : "");
        return -1;
    }
    int32_t id = -1;
    if (Audio_CheckResult(VXAL_StreamCreate(path, true, &id)) != AudioResult_Ok) return -1;
    g_StreamedSoundSet.insert(id);
    return id;
}

int32_t Audio_StreamFree(int32_t id)
{
    if (!Audio_Guard("Audio_StreamFree")) return -1;
    if (Audio_CheckResult(VXAL_StreamFree(id)) != AudioResult_Ok) return -1;
    g_StreamedSoundSet.erase(id);
    return 1;
}
