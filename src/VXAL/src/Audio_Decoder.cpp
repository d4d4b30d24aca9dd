// Background decoding: tasks, workers and the pool.
//
// Index of this file:
//   [SECTION] tasks
//   [SECTION] workers
//   [SECTION] the pool
#include "VXAL/src/Audio_Decoder.h"

#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_BufferQueue.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <chrono>
#include <mutex>

// =============================================================================
// [SECTION] tasks
// =============================================================================

DecodingTask::DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, int32_t voiceId)
    : m_stream(std::move(stream)), m_queue(queue), m_voiceId(voiceId)
{
}

DecodingTask::~DecodingTask()
{
    // Streams that already ended as Closed or Failed are left alone; one in another state, such as
    // still opening, is closed here before the task goes.
    if (m_stream && m_stream->GetState() != StreamState::Closed && m_stream->GetState() != StreamState::Failed)
        m_stream->Close();
    // A task dropped before it finished (the workers stopped) still lets go,
    // or its queue would never return to the pool.
    LetGo();
}

const std::string& DecodingTask::ErrorText() const
{
    // The method returns a reference, so the answer for a task without a stream must outlive the
    // call.
    static const std::string kNone;
    return m_stream ? m_stream->GetErrorText() : kNone;
}

void DecodingTask::LetGo()
{
    // The flag makes repeated calls harmless: Decode may let go when the task ends and the
    // destructor calls this again. Without it the second call would mark a queue that may already
    // serve another voice.
    if (m_letGo || !m_queue) return;
    m_letGo = true;
    // The last touch of the queue: it may be reset and handed out at once.
    m_queue->AddState(BufferQueue::State_DecoderDone);
}

std::unique_ptr<DecodingTask> DecodingTask::Create(const AudioAsset& asset, int32_t voiceId, uint32_t source,
                                                   bool loop, double loopStart, double loopEnd, double startOffset)
{
    BufferQueue* queue = AudioEngine_TakeQueue();
    if (!queue) return nullptr;
    queue->NameBuffers(asset.name.c_str());
    std::unique_ptr<CompressedAudioStream> stream;
    // The order decides: a reader wins over everything else, then the compressed flag picks
    // between the two file streams, and what is left is decoded from the image in memory. The
    // nothrow allocations leave a null pointer when memory runs out, which the task check below
    // catches.
    if (asset.reader)
        stream.reset(new (std::nothrow) ReaderStream(asset.filePath, asset.reader, asset.sampleRate, asset.channels,
                                                     asset.duration));
    else if (asset.streamedFromFile && asset.compressed)
        stream.reset(new (std::nothrow) VorbisFileStream(asset.filePath));
    else if (asset.streamedFromFile)
        stream.reset(new (std::nothrow) WavFileStream(asset.filePath));
    else
        stream.reset(new (std::nothrow) VorbisMemoryStream(asset.data, asset.dataSize));
    std::unique_ptr<DecodingTask> task;
    if (stream) task.reset(new (std::nothrow) DecodingTask(std::move(stream), queue, voiceId));
    if (!task)
    {
        // No task and no source will ever finish with this queue, so both marks are set here on
        // their behalf.
        queue->AddState(BufferQueue::State_DecoderDone | BufferQueue::State_SourceDone);
        return nullptr;
    }
    vxalSourcePointer(source, AL_STREAM, static_cast<ALStream*>(queue));
    VXAL_CheckDeviceError("Setting source stream", "VXAL/src/Audio_Decoder", "DecodingTask", __LINE__);
    // The stream is not open yet, so the settings wait in the command list and ApplyCommands runs
    // them in this order once it is. The seek goes last, after the loop flag and both loop points;
    // an offset of 0 or less queues no seek.
    task->Push({0, loop ? 1.0 : 0.0});
    task->Push({1, loopStart});
    task->Push({2, loopEnd});
    if (startOffset > 0.0) task->Push({3, startOffset});
    return task;
}

// The tests follow one another without else, so a stream that opens at once goes from New to
// decoding in a single call. One that opens slowly stays in Opening and is asked again on each
// pass. Done and Failed tasks do nothing here.
void DecodingTask::Step()
{
    if (m_state == DecodingTaskState::New)
    {
        m_state = DecodingTaskState::Opening;
        m_stream->Open();
    }
    if (m_state == DecodingTaskState::Opening) CheckOpen();
    if (m_state == DecodingTaskState::Decoding) Decode();
}

void DecodingTask::CheckOpen()
{
    switch (m_stream->GetState())
    {
    case StreamState::Open: m_state = DecodingTaskState::Decoding; break;
    case StreamState::Failed:
        LetGo();
        m_state = DecodingTaskState::Failed;
        break;
    default: break;
    }
}

void DecodingTask::ApplyCommands()
{
    // The stream is tested before each command, so after a stop has closed it the commands behind
    // it stay unapplied.
    while (m_stream->IsOpen() && !m_commands.empty())
    {
        const DecodeCommand c = m_commands.front();
        m_commands.pop_front();
        switch (c.kind)
        {
        case 0: m_stream->SetLooping(c.value != 0.0); break;
        case 1: m_stream->SetLoopStart(c.value); break;
        case 2: m_stream->SetLoopEnd(c.value); break;
        case 3:
            m_stream->Seek(c.value);
            // The queue is told only after Seek has returned.
            m_queue->NoteSeekApplied();
            break;
        case 4: m_stream->Close(); break;
        default: break;
        }
    }
}

void DecodingTask::Decode()
{
    ApplyCommands();
    // Nobody will play more data once the source is done, so the stream is closed and the task can
    // end.
    if (m_stream->IsOpen() && (m_queue->GetState() & BufferQueue::State_SourceDone) != 0) m_stream->Close();
    switch (m_stream->GetState())
    {
    case StreamState::Closed:
        LetGo();
        m_state = DecodingTaskState::Done;
        return;
    case StreamState::Open:
        // An earlier pass may have marked the end before a command set the stream going again.
        m_queue->ClearEndOfStream();
        for (;;)
        {
            // Buffers are filled until none is free, and the next pass carries on from there. Each
            // buffer taken must go back, filled or free, or the queue would lose it.
            StreamBuffer* b = m_queue->PopFree();
            if (!b) return;
            m_stream->Decode(*b);
            switch (m_stream->GetState())
            {
            case StreamState::Open:
                m_queue->ClearEndOfStream();
                m_queue->SubmitFilled(b);
                continue;
            case StreamState::Finished:
                // The last buffer may be partly filled and is still played; an empty one goes back
                // unused. The end mark comes after the submit, so whoever sees it finds the last
                // data already queued.
                if (b->used >= 1)
                    m_queue->SubmitFilled(b);
                else
                    m_queue->PushFree(b);
                m_queue->AddState(BufferQueue::State_EndOfStream);
                return;
            default:
                // The buffer goes back before LetGo, which must be the last use of the queue.
                m_queue->PushFree(b);
                LetGo();
                m_state = DecodingTaskState::Failed;
                return;
            }
        }
    // The task stays in Decoding, so later passes still look at its commands and at the source.
    case StreamState::Finished: m_queue->AddState(BufferQueue::State_EndOfStream); return;
    case StreamState::Failed:
        LetGo();
        m_state = DecodingTaskState::Failed;
        return;
    default: return;
    }
}

// =============================================================================
// [SECTION] workers
// =============================================================================

DecoderWorker::DecoderWorker(DecoderPool* pool) : m_pool(pool)
{
    if (pool->m_config.threadingMode != 1) return;
    m_thread.Start(&DecoderWorker::Run, this);
    if (m_thread.Running()) pool->m_running.fetch_add(1);
}

DecoderWorker::~DecoderWorker()
{
    if (m_thread.Running())
    {
        // StopWorkers sets the stop flag and wakes the threads before it destroys the workers, so
        // the thread leaves its wait and can be joined. After that nothing else walks the lists
        // cleared below.
        m_thread.Join();
        m_pool->m_running.fetch_sub(1);
    }
    std::lock_guard<VXALMutex> hold(m_mutex);
    m_messages.clear();
    m_active.clear();
    m_incoming.clear();
    m_finished.clear();
}

int DecoderWorker::Run(void* argument)
{
    DecoderWorker* w = (DecoderWorker*)argument;
    DecoderPool* pool = w->m_pool;
    auto stop = [&] { return pool->m_stopping.load() || w->m_thread.ShouldStop(); };
    if (stop()) return 0;
    do
    {
        w->PausePoint();
        // PausePoint also returns on a stop, so this is asked again before any decoding.
        if (stop()) break;
        w->ProcessTasks();
        // The pool mutex is taken only after the pass, because PausePoint locks it within
        // ProcessTasks.
        std::unique_lock<VXALMutex> hold(pool->m_mutex);
        // Passes start 16 ms apart; only a pause or a stop cuts the wait short.
        pool->m_wake.wait_for(hold, std::chrono::milliseconds(16), [&] { return pool->m_pause.load() || stop(); });
    } while (!stop());
    return 0;
}

void DecoderWorker::PausePoint()
{
    if (m_pool->m_config.threadingMode != 1) return;
    DecoderPool* pool = m_pool;
    std::unique_lock<VXALMutex> hold(pool->m_mutex);
    // A resume and the next pause can both come before this worker wakes; it then
    // parks again, counted afresh, rather than decode during that pause.
    while (pool->m_pause.load() && !pool->m_stopping.load())
    {
        const uint64_t generation = pool->m_pauseGeneration;
        // fetch_add gives the count before this worker, hence the + 1: with four running threads
        // the last to park sees 3 + 1 >= 4 and wakes the caller of Pause.
        if (pool->m_parked.fetch_add(1) + 1 >= pool->m_running.load()) pool->m_wake.notify_all();
        pool->m_wake.wait(hold,
                          [&] { return pool->m_pauseGeneration != generation || pool->m_stopping.load(); });
    }
}

void DecoderWorker::Add(std::unique_ptr<DecodingTask> task)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    // New tasks wait in their own list because the worker walks the active one without the lock.
    m_incoming.push_back(std::move(task));
}

size_t DecoderWorker::Load()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_active.size() + m_incoming.size();
}

int32_t DecoderWorker::PostMessage(int32_t voiceId, int32_t kind, double value)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    for (auto* list : {&m_active, &m_incoming})
        for (auto& t : *list)
            if (t->VoiceId() == voiceId)
            {
                // The message is stored rather than pushed to the task, whose command list the
                // worker uses without a lock.
                m_messages.push_back({voiceId, kind, value});
                return 1;
            }
    for (auto& t : m_finished)
        if (t->VoiceId() == voiceId) return 2;
    return 0;
}

void DecoderWorker::MergeIncoming()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    // Incoming tasks join first, so that messages posted for them find them below. A message whose
    // task has finished in the meantime matches nothing and is dropped with the clear.
    m_active.splice(m_active.end(), m_incoming);
    for (const Message& m : m_messages)
        for (auto& t : m_active)
            if (t->VoiceId() == m.voiceId)
            {
                t->Push({m.kind, m.value});
                break;
            }
    m_messages.clear();
}

void DecoderWorker::ProcessTasks()
{
    MergeIncoming();
    // Only this worker changes its active list; the lock is for the readers.
    for (auto it = m_active.begin(); it != m_active.end();)
    {
        // Parking between tasks means Pause waits for at most the current step of each worker, not
        // a whole pass. The worker's own mutex is not held here.
        PausePoint();
        DecodingTask& t = **it;
        t.Step();
        if (t.GetState() == DecodingTaskState::Done || t.GetState() == DecodingTaskState::Failed)
        {
            // The iterator moves on before the splice, since the node then belongs to the finished
            // list and stepping from it would walk that list.
            auto done = it++;
            std::lock_guard<VXALMutex> hold(m_mutex);
            m_finished.splice(m_finished.end(), m_active, done);
        }
        else
            ++it;
    }
}

std::list<std::unique_ptr<DecodingTask>> DecoderWorker::TakeFinished()
{
    std::list<std::unique_ptr<DecodingTask>> out;
    std::lock_guard<VXALMutex> hold(m_mutex);
    // The swap keeps the lock short; the caller destroys the tasks later without it.
    out.swap(m_finished);
    return out;
}

// =============================================================================
// [SECTION] the pool
// =============================================================================

DecoderPool::DecoderPool(const DecodingConfig& config) : m_config(config)
{
    StartWorkers();
}

DecoderPool::~DecoderPool()
{
    StopWorkers();
}

void DecoderPool::StartWorkers()
{
    while (m_workers.size() < (size_t)kWorkers)
        m_workers.push_back(std::make_unique<DecoderWorker>(this));
}

void DecoderPool::StopWorkers()
{
    {
        // Setting the flag under the mutex keeps a worker from testing it just before the change
        // and then sleeping through the wake.
        std::lock_guard<VXALMutex> hold(m_mutex);
        m_stopping.store(true);
        m_wake.notify_all();
    }
    // The mutex must be free here, because the threads being joined need it to leave their waits.
    m_workers.clear();
    std::lock_guard<VXALMutex> hold(m_mutex);
    // All threads are gone, so the flags can be reset for a later StartWorkers; a pause does not
    // outlast the stop.
    m_stopping.store(false);
    m_pause.store(false);
    m_parked.store(0);
}

void DecoderPool::AddTask(std::unique_ptr<DecodingTask> task)
{
    // A task that no worker can take is destroyed on return, and its destructor lets go of the
    // queue.
    if (!task || m_workers.empty()) return;
    DecoderWorker* best = nullptr;
    size_t bestLoad = 0;
    for (auto& w : m_workers)
    {
        const size_t load = w->Load();
        // With loads 2, 1, 1, 3 the second worker gets the task.
        if (!best || load < bestLoad)
        {
            best = w.get();
            bestLoad = load;
        }
    }
    best->Add(std::move(task));
}

void DecoderPool::PostMessage(int32_t voiceId, int32_t kind, double value)
{
    for (auto& w : m_workers)
    {
        const int32_t answer = w->PostMessage(voiceId, kind, value);
        if (answer == 1) return;
        if (answer == 2)
        {
            VXAL_Log(AudioLog_Warning,
                     "Warning: Message for sound with id %d was rejected as it has finished and is waiting to "
                     "deinitialise\n",
                     voiceId);
            return;
        }
    }
    VXAL_Log(AudioLog_Error, "Error: Could not find decoding task for sound with id %d\n", voiceId);
}

std::list<std::unique_ptr<DecodingTask>> DecoderPool::CollectFinished()
{
    std::list<std::unique_ptr<DecodingTask>> out;
    for (auto& w : m_workers)
        out.splice(out.end(), w->TakeFinished());
    return out;
}

void DecoderPool::Pause()
{
    if (m_config.threadingMode != 1) return;
    std::unique_lock<VXALMutex> hold(m_mutex);
    m_pause.store(true);
    // The wake cuts short the wait between passes. The wait below releases the mutex so the
    // workers can park, and it returns at once when no thread runs.
    m_wake.notify_all();
    // Only workers whose threads run can park.
    m_wake.wait(hold, [&] { return m_parked.load() >= m_running.load(); });
}

void DecoderPool::Resume()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    // The count is cleared here and not by the waking workers, so a Pause that follows at once
    // counts only workers parked anew.
    ++m_pauseGeneration;
    m_parked.store(0);
    m_pause.store(false);
    m_wake.notify_all();
}

void DecoderPool::ProcessAll()
{
    // With threads running, a pass from here would walk lists that the workers are changing.
    if (m_config.threadingMode != 0) return;
    for (auto& w : m_workers)
        w->ProcessTasks();
}

size_t DecoderPool::WorkerLoad(int index)
{
    return index >= 0 && index < (int)m_workers.size() ? m_workers[(size_t)index]->Load() : 0;
}
