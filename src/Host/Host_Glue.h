// The base the native extension classes stand on: what the platform's application
// services give an app, made for this host.
//
// User defaults: typed values (number, flag, text, list of texts) kept by key in
// "userdefaults.json" of the save area, one JSON object whose members are the keys.
// One mutex guards them; HostUserDefaults_Synchronize writes them to a temporary
// file beside it and renames that over the old one, so a failed write leaves the
// old file whole and is reported (false, and a log line), never taken as saved.
// They are read from the file on first use after HostUserDefaults_Reload (which
// the end of every game calls, after writing them), so they outlive the end of a
// game and the process. When the save area moves while values are held (the
// archive names the game after the launch stored some), they move with it.
//
// The application config (what an app's information list holds): "AppConfig.ini"
// at the root of the bundle, lines "key=value" ('#' starts a comment line), read
// first; then section "iOS" of the game's options.ini. A list is a value of
// comma-separated items ("QueriedURLSchemes=fb,twitter").
//
// Serial queues: tasks run one at a time, in order, on the main thread when the
// frame pumps them (HostQueue_Pump, once a frame); a delayed task waits for its
// time on the host clock (Timing_Time), so the fake clock drives every delay. At
// the end of a game the queues are drained: tasks that are due run (with what
// they queue in turn, and the answers of workers still on their way: a report a
// server took must not stay behind as one still to send), delayed tasks not yet
// due are dropped (the game they were for has gone), with a log line.
//
// HostGlue_PostMap posts an async map of texts as a social event (kind 70).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct UserDefaultValue
{
    enum Kind { None, Number, Flag, Text, List } kind = None;
    double number = 0;
    bool flag = false;
    std::string text;
    std::vector<std::string> list;
};

UserDefaultValue HostUserDefaults_Get(const char* key);
void HostUserDefaults_SetNumber(const char* key, double value);
void HostUserDefaults_SetFlag(const char* key, bool value);
void HostUserDefaults_SetText(const char* key, const char* value);
void HostUserDefaults_SetList(const char* key, const std::vector<std::string>& value);
void HostUserDefaults_Remove(const char* key);
// Writes the values when they changed since the last write. False when the write failed.
bool HostUserDefaults_Synchronize();
// Forgets the values held; the next use reads the file again.
void HostUserDefaults_Reload();
// The file the values live in.
std::string HostUserDefaults_Path();

// The value of key, false when neither the bundle's file nor options.ini has it.
bool HostAppConfig_Get(const char* key, std::string* value);
std::vector<std::string> HostAppConfig_GetList(const char* key);
// Reads the files again at the next lookup (a new game, tests).
void HostAppConfig_Reload();

// A queue by name, made on first use; the same name gives the same queue.
int32_t HostQueue_Named(const char* name);
void HostQueue_Async(int32_t queue, std::function<void()> task);
void HostQueue_AsyncAfter(int32_t queue, int64_t delayMicros, std::function<void()> task);
// Runs the tasks that are due, queue by queue, each queue in order; how many ran.
int32_t HostQueue_Pump();
// An answer on its way to a queue from a worker (+1 when it sets out, -1 once it
// is queued): the end of a game waits for it.
void HostQueue_Hold(int32_t delta);
// The end of a game: due tasks run, and the tasks they queue, until none is due
// and no answer is on its way (for at most HOSTQUEUE_END_WAIT microseconds of
// the real clock); the rest are dropped. Then the user defaults are written.
void HostGlue_EndGame();
inline constexpr int64_t HOSTQUEUE_END_WAIT = 5000000;

// Posts a map of (key, text) pairs as an async event of kind 70. False when no map could be made.
bool HostGlue_PostMap(const std::vector<std::pair<std::string, std::string>>& entries);
