/* A native extension library the extension tests load through a game's archive:
   entry points of every native signature family, and the callback hand-over,
   which it uses to post an async result. */
#include <stdio.h>
#include <string.h>

static char g_text[256];
static int g_calls;

typedef void* (*PostFn)(int map, int kind);
typedef int (*MapCreateFn)(int count, ...);
static PostFn g_post;
static MapCreateFn g_mapCreate;

double probe_add(double a, double b) { ++g_calls; return a + b; }
double probe_len(const char* s) { ++g_calls; return s ? (double)strlen(s) : -1; }
const char* probe_greet(const char* name)
{
    ++g_calls;
    snprintf(g_text, sizeof g_text, "hello %s", name ? name : "(null)");
    return g_text;
}
const char* probe_mix(double n, const char* s, double m, const char* t)
{
    snprintf(g_text, sizeof g_text, "%g|%s|%g|%s", n, s ? s : "", m, t ? t : "");
    return g_text;
}
double probe_sum6(double a, double b, double c, double d, double e, double f) { return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f; }
double probe_calls(void) { return g_calls; }
double probe_secret(void) { return 666; }

void probe_RegisterCallbacks(void* post, void* mapCreate, void* addReal, void* addString)
{
    (void)addReal;
    (void)addString;
    g_post = (PostFn)post;
    g_mapCreate = (MapCreateFn)mapCreate;
}

/* Posts an async event of kind 70 whose map holds "id" and "value". */
double probe_post(double value)
{
    if (!g_post || !g_mapCreate) return -1;
    int map = g_mapCreate(2, "id", 0.0, "probe", "value", value, (const char*)0);
    g_post(map, 70);
    return map;
}
