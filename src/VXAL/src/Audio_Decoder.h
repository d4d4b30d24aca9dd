// Background decoding: a DecodingTask per streamed voice owns the voice's
// decoder stream and a buffer queue bound to the voice's device source, and
// keeps the queue's free buffers filled. A DecoderPool of four DecoderWorkers
// runs the tasks, each worker on its own thread (threading mode 1), waking every
// 16 ms; with threading mode 0 the workers have no threads and ProcessAll runs
// their passes on the caller's thread (VXAL_SubTick), the deterministic path.
//
// The game thread reaches a running task only through messages (loop flag,
// loop points, seek, stop) and collects finished tasks once per tick. Pause
// parks every running worker between tasks (the application leaving the
// foreground); a worker whose thread never started is not waited for.
//
// Locks: each worker's mutex guards its three lists and its message FIFO and is
// never held while decoding; the pool mutex guards the pause handshake and the
// waits; no thread holds both.
#pragma once
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Hooks.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

class BufferQueue;
class CompressedAudioStream;
struct AudioAsset;

enum class DecodingTaskState : int32_t
{
    New = 0,
    Opening = 1,
    Decoding = 2,
    Done = 3,
    Failed = 4,
};

// 0 looping (value != 0), 1 loop start s, 2 loop end s, 3 position s, 4 stop.
struct DecodeCommand
{
    int32_t kind;
    double value;
};

class DecodingTask
{
  public:
    DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, int32_t voiceId);
    ~DecodingTask();
    DecodingTask(const DecodingTask&) = delete;
    DecodingTask& operator=(const DecodingTask&) = delete;

    // The task of a voice that starts playing the asset on source: takes a
    // queue from the engine, makes the asset's stream (a file's Ogg or WAV
    // reader, or the in-memory image), binds the queue to the source and queues
    // the voice's settings. startOffset above 0 becomes a seek. Null without an
    // engine.
    static std::unique_ptr<DecodingTask> Create(const AudioAsset& asset, int32_t voiceId, uint32_t source,
                                                bool loop, double loopStart, double loopEnd, double startOffset);

    void Push(const DecodeCommand& command) { m_commands.push_back(command); }
    // One step of the worker's pass over the task.
    void Step();

    DecodingTaskState GetState() const { return m_state; }
    const std::string& ErrorText() const;
    int32_t VoiceId() const { return m_voiceId; }
    BufferQueue* Queue() const { return m_queue; }
    CompressedAudioStream* Stream() const { return m_stream.get(); }

  private:
    void CheckOpen();
    void ApplyCommands();
    void Decode();
    void LetGo();

    std::unique_ptr<CompressedAudioStream> m_stream;
    BufferQueue* m_queue;
    DecodingTaskState m_state = DecodingTaskState::New;
    std::deque<DecodeCommand> m_commands;
    int32_t m_voiceId;
    bool m_letGo = false;
};

class DecoderPool;

class DecoderWorker
{
  public:
    explicit DecoderWorker(DecoderPool* pool);
    ~DecoderWorker();
    DecoderWorker(const DecoderWorker&) = delete;
    DecoderWorker& operator=(const DecoderWorker&) = delete;

    void Add(std::unique_ptr<DecodingTask> task);
    // 1 the task is active or incoming, 2 it has finished, 0 unknown.
    int32_t PostMessage(int32_t voiceId, int32_t kind, double value);
    // Active plus incoming tasks.
    size_t Load();
    void ProcessTasks();
    std::list<std::unique_ptr<DecodingTask>> TakeFinished();
    bool Running() const { return m_thread.Running(); }

  private:
    struct Message
    {
        int32_t voiceId;
        int32_t kind;
        double value;
    };
    static int Run(void* worker);
    void PausePoint();
    void MergeIncoming();

    VXALThread m_thread;
    VXALMutex m_mutex;
    std::list<std::unique_ptr<DecodingTask>> m_active;
    std::list<std::unique_ptr<DecodingTask>> m_incoming;
    std::list<std::unique_ptr<DecodingTask>> m_finished;
    std::deque<Message> m_messages;
    DecoderPool* m_pool;
    friend class DecoderPool;
};

class DecoderPool
{
  public:
    static constexpr int kWorkers = 4;
    explicit DecoderPool(const DecodingConfig& config);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // To the least loaded worker (the first on a tie).
    void AddTask(std::unique_ptr<DecodingTask> task);
    void PostMessage(int32_t voiceId, int32_t kind, double value);
    std::list<std::unique_ptr<DecodingTask>> CollectFinished();
    void Pause();
    void Resume();
    // Stopping drops every task without reporting it.
    void StopWorkers();
    void StartWorkers();
    // One pass of every worker here; only without worker threads (mode 0).
    void ProcessAll();

    const DecodingConfig& Config() const { return m_config; }
    size_t WorkerLoad(int index);
    size_t WorkerCount() const { return m_workers.size(); }
    int64_t ParkedCount() const { return m_parked.load(); }

  private:
    std::vector<std::unique_ptr<DecoderWorker>> m_workers;
    VXALMutex m_mutex;
    std::atomic<int64_t> m_parked{0};
    std::atomic<int64_t> m_running{0}; // workers whose threads started
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_stopping{false};
    // Counts resumes (under m_mutex): a parked worker waits for the next one, not
    // for the pause flag, which a new pause may have set again before it woke.
    uint64_t m_pauseGeneration = 0;
    std::condition_variable_any m_wake;
    DecodingConfig m_config;
    friend class DecoderWorker;
};
