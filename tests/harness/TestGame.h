// Test harness: assembles gameasm source, loads it into the runner in-process and
// runs its code entries, collecting what the console printed.
#pragma once
#include "Files/Code/Code_Main.h"

#include <string>
#include <vector>

namespace testgame
{
class Game
{
  public:
    // Assembles and loads; check ok() (error() says why).
    explicit Game(const std::string& source);
    // The source files assembled in order as one program, each under its path (so
    // the images they name are found beside them).
    explicit Game(const std::vector<std::string>& files);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    // Runs the code entry; the result is owned by the caller (release with RValue_Free).
    RValue Run(const char* name);
    CCodeBlock* Code(const char* name);
    // Console lines printed since the game was created (or the last ClearOutput).
    const std::vector<std::string>& Output() const;
    std::string OutputText() const;
    void ClearOutput();

  private:
    bool m_ok = false;
    std::string m_error;
};

// Assembles source; the bytes of the archive, or empty with the error in *error.
std::vector<uint8_t> Assemble(const std::string& source, std::string* error, std::vector<uint8_t>* debugInfo = nullptr);

// Loads raw archive bytes; false with the runner's message in *error.
bool LoadBytes(const std::vector<uint8_t>& archive, std::string* error);
// Unloads the game and resets its option settings (ResetOptionSettings).
void Unload();
// The option settings that no start resets (a game's options chunk keeps them
// for the process) back to their start values, so no test inherits another's.
void ResetOptionSettings();
// What the console printed since the last Game or ClearCollected (LoadBytes too).
std::string CollectedText();
void ClearCollected();

// The text of a string value ("" for others).
std::string Text(const RValue& v);

// Assembles and runs the entry "main" of source in a fresh game; the text of the
// last error shown ("" when none).
std::string ErrorOf(const std::string& source);

// Assembles and runs the entry "main" of source in a fresh game; the console
// lines it printed (a failed assembly or load fails the test and gives none).
std::vector<std::string> OutputOf(const std::string& source);

// gameasm text declaring `count` objects without events, named Object0, Object1, ...
// (instances of an index without an object belong to no object).
std::string Objects(int count);

// The builtin test_instance(object, id): creates an instance placed ahead of play
// (no events) and returns its id. Call from a g_RunnerEmbedderBuiltins routine.
void AddInstanceBuiltin();
// The builtin test_collect(): two full collections. Call from a
// g_RunnerEmbedderBuiltins routine.
void AddCollectBuiltin();

// Makes the instance module's holding room the current room (when none is), for
// tests that fire events without starting the game: no event reaches an instance
// while there is no current room. The unload forgets it again.
void StandInRoom();
} // namespace testgame
