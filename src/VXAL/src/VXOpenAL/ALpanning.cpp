// Spatialisation: the speaker arrangement of each device format, the table of
// speaker gains for 512 directions around the listener, the output channel
// order, and the per-block gains and doppler ratio of a source.
//
// Amplitude panning over a horizontal ring: a direction between two adjacent
// speakers shares cos/sin between them; directions are quantised to 512 steps
// so a block costs one table row per source. Angles are radians, 0 ahead,
// positive to the right. Everything is single precision except the arc
// tangents, the cone's arc cosine and the powers of the distance models, which
// are taken in double and rounded.
//
// The 7-channel formats take the arrangement side-left -90, front-left -30,
// front-center 0, front-right +30, side-right +90, back-center 180 and
// low-frequency 0, with 6 panned output channels and the last panning index 6.
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;

// The channel doubles as the column index into a row of the panning table, so it has to stay
// within 0 to 8.
struct Speaker
{
    int32_t channel;
    float degrees;
};
struct Arrangement
{
    // The three format codes share one arrangement; FindArrangement matches a device format
    // against each of them.
    int32_t formats[3];
    int32_t channelCount;
    int32_t entries;
    int32_t lastPanning; // -1: no panning (mono)
    // InitPanning searches for a direction between entry s and entry s + 1, so speakers that take
    // part in panning have to be listed by rising angle.
    Speaker speakers[9];
};
constexpr Arrangement kArrangements[] = {
    {{0x1100, 0x1101, 0x10010}, 1, 1, -1, {{2, 0}}},
    {{0x1102, 0x1103, 0x10011}, 2, 2, 1, {{0, -90}, {1, 90}}},
    {{0x1204, 0x1205, 0x1206}, 4, 4, 3, {{4, -135}, {0, -45}, {1, 45}, {5, 135}}},
    {{0x120A, 0x120B, 0x120C}, 6, 6, 4, {{4, -110}, {0, -30}, {2, 0}, {1, 30}, {5, 110}, {3, 0}}},
    {{0x120D, 0x120E, 0x120F}, 6, 7, 6, {{7, -90}, {0, -30}, {2, 0}, {1, 30}, {8, 90}, {6, 180}, {3, 0}}},
    {{0x1210, 0x1211, 0x1212},
     8,
     8,
     6,
     {{4, -150}, {7, -90}, {0, -30}, {2, 0}, {1, 30}, {8, 90}, {5, 150}, {3, 0}}},
};

// Returns a pointer into the static table, or null for an unlisted format, which InitPanning turns
// into a table of zero gains.
const Arrangement* FindArrangement(int32_t format)
{
    for (const Arrangement& a : kArrangements)
        for (int32_t f : a.formats)
            if (f == format) return &a;
    return nullptr;
}

bool IsFormat(int32_t format, int32_t a, int32_t b, int32_t c)
{
    return format == a || format == b || format == c;
}

float Dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A zero vector stays zero rather than being divided by zero. An infinite component becomes NaN
// here, which ZeroIfNotFinite catches after the transform.
void Normalise(float* v)
{
    const float len = std::sqrt(Dot(v, v));
    if (len > 0.0f)
        for (int32_t i = 0; i < 3; ++i)
            v[i] /= len;
}

// Into listener space: (v.r, v.u, -(v.f)).
void ToListener(float* v, const float* r, const float* u, const float* f)
{
    // All three products are taken before v is written, because each needs the untouched vector.
    // Ahead comes out as negative z: a point 2 units along f gets z = -2.
    const float x = Dot(v, r), y = Dot(v, u), z = -Dot(v, f);
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// A vector with a component that is not finite counts as the zero vector: the
// degenerate case, which the formulas below meet with an attenuation of 1 and
// no direction, so nothing that is not finite reaches a gain.
void ZeroIfNotFinite(float* v)
{
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) v[0] = v[1] = v[2] = 0.0f;
}

float Power(float base, float exponent)
{
    return (float)std::pow((double)base, (double)exponent);
}

// Parameters that would make a formula divide by zero or leave its domain give 1, meaning no
// attenuation. Inverse model with r = 1, k = 1, dist = 4: 1 / (1 + 3) = 0.25.
float Attenuation(int32_t model, float dist, float r, float M, float k)
{
    // The upper bound is applied last, so when M is below r the result is M, not r. The clamped
    // cases therefore test M against r themselves.
    const float dc = std::fmin(M, std::fmax(dist, r));
    switch (model)
    {
    case AL_INVERSE_DISTANCE:
        if (r > 0.0f && r + k * (dist - r) > 0.0f) return r / (r + k * (dist - r));
        return 1.0f;
    case AL_INVERSE_DISTANCE_CLAMPED:
        if (r > 0.0f && M >= r && r + k * (dc - r) > 0.0f) return r / (r + k * (dc - r));
        return 1.0f;
    case AL_LINEAR_DISTANCE:
        if (M == r) return 1.0f;
        // Distances below r are not clamped, so the result can exceed 1: r = 1, M = 11, k = 1,
        // dist = 0 gives 1.1. With k above 1 it can turn negative, and the caller's minGain floor
        // then applies.
        return 1.0f - k * (std::fmin(M, dist) - r) / (M - r);
    case AL_LINEAR_DISTANCE_CLAMPED:
        if (M <= r) return 1.0f;
        return 1.0f - k * (dc - r) / (M - r);
    case AL_EXPONENT_DISTANCE:
        if (dist > 0.0f && r > 0.0f) return Power(dist / r, -k);
        return 1.0f;
    case AL_EXPONENT_DISTANCE_CLAMPED:
        if (M >= r && dc > 0.0f && r > 0.0f) return Power(dc / r, -k);
        return 1.0f;
    case 0xD007:
        // Clamped inverse law times a fade that is 1 at r and 0 at M, so the sound reaches silence
        // at the maximum distance. With r = 1, M = 10, k = 1, dc = 5.5: 0.182 * 0.5^0.55, about
        // 0.124.
        if (M > r && r > 0.0f && r + k * (dc - r) > 0.0f)
            return r / (r + k * (dc - r)) * Power((M - dc) / (M - r), dc / M);
        return 1.0f;
    case 0xD008:
        // The same fade towards M as in the case above, applied to the exponent law.
        if (r > 0.0f && M > r) return Power(dc / r, -k) * Power((M - dc) / (M - r), dc / M);
        return 1.0f;
    default: return 1.0f;
    }
}
} // namespace

// Parses a comma-separated list such as "front-left=-45, front-right=45", overwrites the matching
// angles in place, then reorders both arrays. If a speaker is named twice, the later valid entry
// wins.
void AL_ApplySpeakerLayout(float* angles, int32_t* channels, int32_t entries, const char* value)
{
    static const struct
    {
        const char* name;
        int32_t channel;
    } kNames[] = {{"front-left", 0}, {"front-right", 1}, {"front-center", 2}, {"back-left", 4},
                  {"back-right", 5}, {"back-center", 6}, {"side-left", 7},    {"side-right", 8}};
    // Returning here also skips the sort, so without a setting the caller's order is kept exactly.
    if (!value || !*value) return;
    char text[256];
    snprintf(text, sizeof text, "%s", value); // at most 255 characters are read
    char* p = text;
    while (*p)
    {
        while (*p == ' ' || *p == ',')
            ++p;
        if (!*p) break;
        char* end = p;
        while (*end && *end != ',')
            ++end;
        // Has to be recorded before the comma is overwritten, since afterwards a separator and the
        // end of the text look the same.
        const bool last = *end == '\0';
        *end = '\0';
        char* eq = strchr(p, '=');
        char* nameEnd = eq ? eq : end;
        while (nameEnd > p && nameEnd[-1] == ' ')
            --nameEnd;
        // The cut falls on or before the equals sign, so the number at eq + 1 stays readable while
        // p ends after the name.
        const char saved = *nameEnd;
        *nameEnd = '\0';
        int32_t channel = -1;
        for (const auto& n : kNames)
            if (strcmp(p, n.name) == 0) channel = n.channel;
        // A known name without an equals sign passes through both branches and is ignored without
        // a warning.
        if (channel < 0)
            VXAL_Log(AudioLog_Warning, "Unknown speaker for %s: \"%s\"\n", "layout", p);
        else if (eq)
        {
            // strtol skips leading blanks and yields 0 when it finds no digits, so "front-left="
            // places that speaker straight ahead.
            const long degrees = strtol(eq + 1, nullptr, 10);
            if (degrees < -180 || degrees > 180)
                VXAL_Log(AudioLog_Warning, "Invalid angle for speaker \"%s\": %ld\n", p, degrees);
            else
                for (int32_t i = 0; i < entries; ++i)
                    if (channels[i] == channel)
                    {
                        // A speaker that the current arrangement lacks matches no entry, so naming
                        // it changes nothing.
                        angles[i] = (float)degrees * kPi / 180.0f;
                        break;
                    }
        }
        *nameEnd = saved;
        if (last) break;
        p = end + 1;
    }
    // Selection sort by angle: the first smallest remaining entry at each place.
    for (int32_t i = 0; i < entries; ++i)
    {
        int32_t m = i;
        for (int32_t j = i + 1; j < entries; ++j)
            if (angles[j] < angles[m]) m = j;
        // Angles and channels move together; otherwise an angle would end up attached to another
        // speaker's column.
        std::swap(angles[i], angles[m]);
        std::swap(channels[i], channels[m]);
    }
}

void ALCdevice_struct::SetChannelOrder()
{
    // WAVE order; mono and stereo carry the table's arrangement (front-center;
    // front-left, front-right), whatever order a "layout" sorted the speakers
    // into for the panning.
    static constexpr int32_t kMono[] = {2}, kStereo[] = {0, 1}, kQuad[] = {0, 1, 4, 5}, k51[] = {0, 1, 2, 3, 4, 5},
                             k61[] = {0, 1, 2, 3, 6, 7, 8}, k71[] = {0, 1, 2, 3, 4, 5, 7, 8};
    // Writes the first n slots; later slots keep what they held, and a format matched by no branch
    // below leaves the whole order alone.
    auto set = [this](const int32_t* order, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            channelOrder[i] = order[i];
    };
    if (IsFormat(format, 0x1100, 0x1101, 0x10010))
        set(kMono, 1);
    else if (IsFormat(format, 0x1102, 0x1103, 0x10011))
        set(kStereo, 2);
    else if (IsFormat(format, 0x1204, 0x1205, 0x1206))
        set(kQuad, 4);
    else if (IsFormat(format, 0x120A, 0x120B, 0x120C))
        set(k51, 6);
    else if (IsFormat(format, 0x120D, 0x120E, 0x120F))
        set(k61, 7);
    else if (IsFormat(format, 0x1210, 0x1211, 0x1212))
        set(k71, 8);
}

// Needs device->format to be set, and must run before CalcSourceParams, which reads the rows and
// channel order filled here. An unknown format leaves channelCount untouched.
void InitPanning(ALCdevice_struct* device)
{
    const Arrangement* a = FindArrangement(device->format);
    float angle[9] = {};
    int32_t channel[9] = {};
    int32_t last = -1;
    if (a)
    {
        device->channelCount = a->channelCount;
        for (int32_t i = 0; i < a->entries; ++i)
        {
            channel[i] = a->speakers[i].channel;
            angle[i] = a->speakers[i].degrees * kPi / 180.0f;
            device->channelOrder[i] = channel[i];
        }
        last = a->lastPanning;
        // The host's "layout" setting moves named speakers; without one the
        // table's arrangement stands.
        AL_ApplySpeakerLayout(angle, channel, a->entries, ConfigLookupString(nullptr, "layout", ""));
        for (int32_t i = 0; i < a->entries; ++i)
            device->channelOrder[i] = channel[i];
    }
    for (int32_t p = 0; p < 512; ++p)
    {
        float* row = device->panning[p];
        for (int32_t c = 0; c < 9; ++c)
            row[c] = 0.0f;
        if (!a) continue;
        if (last < 0)
        {
            // Mono puts full gain in the front-center column for every direction, so the angle
            // search is skipped.
            row[2] = 1.0f;
            continue;
        }
        // Inverts the index formula of CalcSourceParams, where a step is proportional to |x| /
        // (|x| + |z|), not to the angle. The quadrants run 0 to 90, 90 to 180, -180 to -90 and -90
        // to 0 degrees. Step 32 gives atan(32 / 96), about 18.4 degrees, not 22.5.
        float theta;
        if (p < 128)
            theta = (float)std::atan((double)p / (double)(128 - p));
        else if (p < 256)
            theta = (float)std::atan((double)(p - 128) / (double)(256 - p)) + kHalfPi;
        else if (p < 384)
            theta = (float)std::atan((double)(p - 256) / (double)(384 - p)) - kPi;
        else
            theta = (float)std::atan((double)(p - 384) / (double)(512 - p)) - kHalfPi;
        bool placed = false;
        for (int32_t s = 0; s < last; ++s)
        {
            // The half-open interval gives a direction exactly on a speaker to one pair, and two
            // speakers at equal angles can never match, which keeps the division below from being
            // by zero.
            if (angle[s] <= theta && theta < angle[s + 1])
            {
                // Maps the gap onto a quarter turn, so the squares of the two gains sum to 1 and
                // power stays constant. Stereo at 18.4 degrees: alpha is 54.2 degrees, giving
                // 0.585 left and 0.811 right.
                const float alpha = kHalfPi * (theta - angle[s]) / (angle[s + 1] - angle[s]);
                row[channel[s]] = std::cos(alpha);
                row[channel[s + 1]] = std::sin(alpha);
                placed = true;
                break;
            }
        }
        if (!placed)
        {
            // Covers the gap behind the listener, from the last speaker across 180 degrees to the
            // first. Quad at -170 degrees becomes 190, 55 degrees past the speaker at 135 in a
            // 90-degree gap, so the gains are cos 55 = 0.574 and sin 55 = 0.819.
            const float t = theta < angle[0] ? theta + kTwoPi : theta;
            const float alpha = kHalfPi * (t - angle[last]) / (kTwoPi + angle[0] - angle[last]);
            row[channel[last]] = std::cos(alpha);
            row[channel[0]] = std::sin(alpha);
        }
    }
    // Has to come last, because it replaces the order written above.
    device->SetChannelOrder();
}

// Writes all 9 entries of gains, indexed by output slot rather than by speaker, sets the doppler
// ratio, and returns the overall gain before it is spread over the speakers.
float CalcSourceParams(const ALsource* s, const ALCcontext* c, const ALCdevice_struct* d, float* gains,
                       float* dopplerRatio, int32_t pan, float gain)
{
    float pos[3], vel[3], dir[3], lvel[3] = {0, 0, 0};
    for (int32_t i = 0; i < 3; ++i)
    {
        pos[i] = s->position[i];
        vel[i] = s->velocity[i];
        dir[i] = s->direction[i];
    }
    // A relative source is already in listener space, and lvel stays zero, so the listener's own
    // motion adds no doppler.
    if (!s->sourceRelative)
    {
        float f[3], u[3], r[3];
        for (int32_t i = 0; i < 3; ++i)
        {
            f[i] = c->listenerForward[i];
            u[i] = c->listenerUp[i];
            // Only the position is shifted; velocity and direction are merely rotated, as they
            // have no origin.
            pos[i] -= c->listenerPosition[i];
            lvel[i] = c->listenerVelocity[i];
        }
        Normalise(f);
        Normalise(u);
        r[0] = f[1] * u[2] - f[2] * u[1];
        r[1] = f[2] * u[0] - f[0] * u[2];
        r[2] = f[0] * u[1] - f[1] * u[0];
        // Forward and up need not be perpendicular, so their cross product can be shorter than 1.
        // Forward (0, 0, -1) with up (0, 1, 0) gives right (1, 0, 0).
        Normalise(r);
        ToListener(pos, r, u, f);
        ToListener(vel, r, u, f);
        ToListener(dir, r, u, f);
        ToListener(lvel, r, u, f);
    }
    for (float* v : {pos, vel, dir, lvel})
        ZeroIfNotFinite(v);
    const float dist = std::sqrt(Dot(pos, pos));
    float toward[3];
    // Unit vector from source to listener, used by both cone and doppler. It stays zero when the
    // two coincide.
    for (int32_t i = 0; i < 3; ++i)
        toward[i] = dist > 0.0f ? -pos[i] / dist : -pos[i];
    Normalise(dir);

    const float r = s->referenceDistance, M = s->maxDistance, k = s->rolloffFactor;
    const float att = Attenuation(s->distanceModel, dist, r, M, k);

    double cosine = (double)Dot(dir, toward);
    // Rounding can push the product of two unit vectors slightly past 1, where acos returns NaN.
    cosine = cosine > 1.0 ? 1.0 : (cosine < -1.0 ? -1.0 : cosine);
    const float angle = (float)(std::acos(cosine) * 180.0 / 3.1415927);
    float cone = 1.0f;
    const float inner = s->coneInnerAngle, outer = s->coneOuterAngle;
    if (inner <= angle && angle <= outer)
    {
        // Linear blend between the cones: inner 60, outer 120, outer gain 0 and angle 90 give 0.5.
        // Equal angles keep 1 instead of dividing by zero.
        if (outer > inner) cone = 1.0f + (s->coneOuterGain - 1.0f) * (angle - inner) / (outer - inner);
    }
    else if (angle > outer)
        cone = s->coneOuterGain;

    // The minimum applies before the listener gain, so turning the listener down still quietens a
    // source held at its floor.
    float G = c->listenerGain * std::fmax(s->minGain, att * gain * cone);
    if (!std::isfinite(G)) G = 0.0f; // a model's power that overflowed
    const int32_t n = d->channelCount < 9 ? d->channelCount : 9;
    for (int32_t j = 0; j < 9; ++j)
        gains[j] = 0.0f;
    if (s->nonSpatial)
    {
        *dopplerRatio = 1.0f;
        for (int32_t j = 0; j < n; ++j)
            gains[j] = G;
        return G;
    }

    const float D = c->dopplerFactor * s->dopplerFactor;
    float ratio = 1.0f;
    if (D != 0.0f)
    {
        const float sound = c->dopplerVelocity * c->speedOfSound;
        // The speed at which D * v equals the speed of sound. For positive D, clamping one unit
        // below it keeps the denominator of the ratio positive.
        const float limit = sound / D;
        auto clampSpeed = [limit](float v)
        {
            if (v >= limit) return limit - 1.0f;
            if (v <= -limit) return 1.0f - limit;
            return v;
        };
        const float vs = clampSpeed(Dot(vel, toward)), vl = clampSpeed(Dot(lvel, toward));
        // Positive vs means the source approaches: sound = 343, D = 1, vs = 34.3, vl = 0 gives 343
        // / 308.7, about 1.11, a higher pitch.
        ratio = (sound - D * vl) / (sound - D * vs);
        if (!std::isfinite(ratio) || !(ratio > 0.0f)) ratio = 1.0f;
    }
    *dopplerRatio = ratio;

    // Inside the reference distance x and z are divided by r, so they shrink towards zero and the
    // source loses direction as it nears the listener, with no jump at the centre.
    const float sd = std::fmax(dist, r);
    float x = pos[0], z = pos[2];
    if (sd > 0.0f)
    {
        x /= sd;
        z /= sd;
    }
    const float l1 = std::fabs(x) + std::fabs(z);
    // Position within the quadrant, 0 to 128, rounded to nearest. For x = -1, z = 3 it is 32; the
    // mirroring below makes that 224, then 288, which is behind and to the left.
    const float quarter = l1 > 0.0f ? std::fabs(x) * 128.0f / l1 + 0.5f : 0.0f;
    int32_t index = std::isfinite(quarter) ? (int32_t)quarter : 0; // a position at infinity has no direction
    if (z > 0.0f) index = 256 - index;
    if (x < 0.0f) index = 512 - index;
    // Mirroring index 0 for a slightly negative x gives 512, which has to wrap to row 0.
    index = ((index % 512) + 512) % 512;

    // Doppler is already stored at this point, so turning panning off affects the speaker spread
    // alone.
    if (pan == 0)
    {
        for (int32_t j = 0; j < n; ++j)
            gains[j] = G;
        return G;
    }
    const float directional = std::sqrt(x * x + z * z);
    // The part without direction goes equally to all outputs, scaled by 1 / sqrt(n) so its total
    // power does not grow with the channel count. A source directly overhead has x = z = 0 and is
    // entirely this part.
    const float ambient = (1.0f - directional) * (1.0f / std::sqrt((float)(n > 0 ? n : 1)));
    const float* row = d->panning[index];
    for (int32_t j = 0; j < n; ++j)
    {
        const int32_t sp = d->channelOrder[j];
        // Channel 3, low-frequency, takes the full gain whatever the direction.
        gains[j] = sp == 3 ? G : G * (row[sp] * directional + ambient);
    }
    return G;
}
