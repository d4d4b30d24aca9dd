// The glue's JSON client (see the header).
#include "Host/Host_Collector.h"

#include "Host/Host_Clock.h"
#include "Host/Host_Curl.h"
#include "Host/Host_Glue.h"
#include "Host/Host_Http.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
// Sends HTTP requests through libcurl and hands each result to a callback on the "collector"
// queue. HostCollector_Request makes a Job; under the fake clock it is performed at once on the
// calling thread, otherwise a single worker thread takes the jobs in order. Both ways run Perform
// and then Deliver. A request takes one HostQueue_Hold and Deliver gives it back, so a new path
// must keep the two paired. HostCollector_Quote stands apart and turns text into a JSON string
// literal.
struct Job
{
    std::string method, url, json, header;
    std::function<void(const HostCollectorResult&)> done;
};

// body points into the result that Perform is filling, so a Sink must not outlive that call.
struct Sink
{
    std::string* body;
    bool tooLarge = false;
};

size_t Write(char* data, size_t size, size_t count, void* user)
{
    Sink* s = (Sink*)user;
    const size_t n = size * count;
    // Tested before the append, so the body never grows past the limit.
    if (s->body->size() + n > HOSTCOLLECTOR_MAX_BODY)
    {
        // Lets Perform name the size as the reason, where libcurl would report only a general
        // write error.
        s->tooLarge = true;
        return 0; // stops the transfer
    }
    s->body->append(data, n);
    return n;
}

// libcurl calls this with the TLS context before the handshake; a failure here ends the transfer.
CURLcode PrepareTls(CURL*, void* sslContext, void*)
{
    return HostTls_PrepareContext(sslContext) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Blocks until the answer is in or a timeout strikes, at most about 15 seconds. An HTTP status
// such as 404 is not an error here: status is set and the body is kept.
HostCollectorResult Perform(const HostCurl& c, const Job& job)
{
    HostCollectorResult r;
    CURL* e = c.easy_init();
    if (!e)
    {
        r.error = "the client could not start a transfer";
        return r;
    }
    Sink sink{&r.body};
    curl_slist* headers = c.slist_append(nullptr, "Content-Type: application/json");
    // A failed append returns null and leaves the old list valid, so headers is replaced only on
    // success.
    if (!job.header.empty())
        if (curl_slist* more = c.slist_append(headers, job.header.c_str())) headers = more;
    c.easy_setopt(e, CURLOPT_URL, job.url.c_str());
    c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which do not go well with a worker
    // thread.
    c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 5L);
    c.easy_setopt(e, CURLOPT_TIMEOUT, 15L);
    c.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    c.easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, PrepareTls);
    c.easy_setopt(e, CURLOPT_WRITEFUNCTION, Write);
    c.easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    c.easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (job.method == "POST")
    {
        c.easy_setopt(e, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes; job outlives the transfer. The explicit size sends a
        // body with NUL bytes whole.
        c.easy_setopt(e, CURLOPT_POSTFIELDS, job.json.c_str());
        c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)job.json.size());
    }
    const CURLcode code = c.easy_perform(e);
    long status = 0;
    c.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    r.status = (int)status;
    if (sink.tooLarge)
        r.error = "the answer is larger than 1 MiB";
    else if (code != CURLE_OK)
        r.error = c.easy_strerror(code);
    // A broken transfer may leave part of an answer, so a result with an error has no body, though
    // status may be set.
    if (!r.error.empty()) r.body.clear();
    c.slist_free_all(headers);
    c.easy_cleanup(e);
    return r;
}

// Every request holds the end of the game until its answer is queued.
void Deliver(std::function<void(const HostCollectorResult&)> done, HostCollectorResult r)
{
    static const int32_t queue = HostQueue_Named("collector");
    HostQueue_Async(queue, [done = std::move(done), r = std::move(r)] { done(r); });
    // Released only after the callback is queued; the other way round there would be a moment with
    // neither a hold nor queued work.
    HostQueue_Hold(-1);
}

// The one worker of the real clock; joined when the process ends.
class Worker
{
  public:
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        // A transfer under way is finished first, so the end of the process can wait for its
        // timeout.
        if (m_thread.joinable()) m_thread.join();
    }
    void Add(const HostCurl* c, Job job)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_jobs.push_back(std::move(job));
            // Started by the first job and under the lock, so two callers cannot both start a
            // thread.
            if (!m_thread.joinable()) m_thread = std::thread([this, c] { Run(*c); });
        }
        m_wake.notify_one();
    }

  private:
    void Run(const HostCurl& c)
    {
        for (;;)
        {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                // Checked before the queue is looked at, so jobs still waiting at the end are
                // dropped without an answer.
                if (m_stop) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so Add does not wait for a transfer.
            HostCollectorResult r = Perform(c, job);
            Deliver(std::move(job.done), std::move(r));
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::thread m_thread;
    bool m_stop = false;
};
} // namespace

void HostCollector_Request(const char* method, const std::string& url, const std::string& json,
                           const std::string& header, std::function<void(const HostCollectorResult&)> done)
{
    Job job{method ? method : "GET", url, json, header, std::move(done)};
    // Taken before the first path that can reach Deliver, which gives a hold back even when
    // libcurl is absent.
    HostQueue_Hold(1);
    const HostCurl* c = Host_Curl();
    if (!c)
    {
        HostCollectorResult r;
        r.error = "libcurl cannot be loaded";
        Deliver(std::move(job.done), std::move(r));
        return;
    }
    if (HostClock_IsFake())
    {
        // Done on the caller's thread, so the answer's place in the queue does not depend on
        // thread timing.
        HostCollectorResult r = Perform(*c, job);
        Deliver(std::move(job.done), std::move(r));
        return;
    }
    static Worker worker;
    worker.Add(c, std::move(job));
}

std::string HostCollector_Quote(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and mistaken for control
    // characters; they pass unchanged.
    for (unsigned char ch : text)
    {
        if (ch == '"' || ch == '\\')
        {
            out += '\\';
            out += (char)ch;
        }
        else if (ch < 0x20)
        {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        }
        else
            out += (char)ch;
    }
    return out + "\"";
}
