#pragma once

// Model::OnePortStepper, inline so that a loop stepping it keeps its state in registers. Included
// by Model.h; include that instead.
#include "engine/Model.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include <algorithm>

class Model::OnePortStepper
{
public:
    float step(float sample)
    {
        const float du = sample - restInput;

        // The port's pre-voltage (scaled) and its cell, from the sums of the last step; the
        // current's share comes last, as that is what the previous step waited for, and its rest
        // value is taken off beforehand.
        const float fromState = (ahead + fromInput * du) + currentRestShare;
        const float q = fromState + aheadFromCurrent;
        const float position = (fromState + law.origin) + aheadFromCurrent;
        current = lineAt(position, q);
        const float di = current - restCurrent;

        // The next state, the output and the next pre-voltage's state share, in sums of pairs so
        // that they are ready again by the time the next cell is known.
        Packet low, high;
        accumulate(du, di, low, high);
        stateLow = low;
        stateHigh = high;
        aheadFromCurrent = fromCurrent * current;
        lastSample = sample;
        pre = q;
        return output(high);
    }

private:
    friend class Model;

#if defined(__SSE2__) || defined(_M_X64)
    using Packet = __m128;
    static Packet load(const float* p)
    {
        return _mm_load_ps(p);
    }
    static void store(float* p, Packet v)
    {
        _mm_store_ps(p, v);
    }
    // The integer shuffle leaves its source alone, which saves SSE2 a copy per broadcast.
    template <int Lane>
    static Packet broadcast(Packet v)
    {
        return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
    }
    static Packet splat(float v)
    {
        return _mm_set1_ps(v);
    }
    static Packet add(Packet a, Packet b)
    {
        return _mm_add_ps(a, b);
    }
    static Packet mul(Packet a, Packet b)
    {
        return _mm_mul_ps(a, b);
    }
    static float lane3(Packet v)
    {
        return _mm_cvtss_f32(broadcast<3>(v));
    }
    static float output(Packet high)
    {
        return _mm_cvtss_f32(_mm_movehl_ps(high, high));
    }

    float lineAt(float position, float q) const
    {
        // Clamped to the cells (a NaN to the first), then truncated: the cell's index.
        // (Broadcasts, which cost a shuffle; lanes 1 to 3 are not read.)
        const __m128 clamped =
            _mm_min_ss(_mm_max_ss(_mm_set1_ps(position), _mm_setzero_ps()), _mm_set1_ps(lastCell));
#if defined(__x86_64__) || defined(_M_X64)
        const auto j = _mm_cvttss_si64(clamped);
#else
        const auto j = _mm_cvttss_si32(clamped);
#endif
        const float* line = law.lines + 2 * j;
        return line[0] + line[1] * q;
    }
#else
    struct Packet
    {
        float v[4];
    };
    static Packet load(const float* p)
    {
        return {{p[0], p[1], p[2], p[3]}};
    }
    static void store(float* p, Packet v)
    {
        std::copy(v.v, v.v + 4, p);
    }
    template <int Lane>
    static Packet broadcast(Packet p)
    {
        return {{p.v[Lane], p.v[Lane], p.v[Lane], p.v[Lane]}};
    }
    static Packet splat(float v)
    {
        return {{v, v, v, v}};
    }
    static Packet add(Packet a, Packet b)
    {
        return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
    }
    static Packet mul(Packet a, Packet b)
    {
        return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
    }
    static float lane3(Packet p)
    {
        return p.v[3];
    }
    static float output(Packet high)
    {
        return high.v[2];
    }

    float lineAt(float position, float q) const
    {
        const float clamped = std::max(0.0f, std::min(position, lastCell));
        const float* line = law.lines + 2 * static_cast<int>(clamped);
        return line[0] + line[1] * q;
    }
#endif

    // low = rows 0 to 3, high = rows 4 to 7 of bias + columns times (state, du, di); the state
    // and input columns do not wait for di. Row 7 (the next pre-voltage) takes no di column.
    void accumulate(float du, float di, Packet& low, Packet& high)
    {
        const Packet s0 = broadcast<0>(stateLow), s1 = broadcast<1>(stateLow), s2 = broadcast<2>(stateLow),
                     s3 = broadcast<3>(stateLow), s4 = broadcast<0>(stateHigh), s5 = broadcast<1>(stateHigh);
        const Packet input = splat(du);
        const float* c = columns;

        const Packet lowState = add(add(add(mul(load(c), s0), mul(load(c + 8), s1)),
                                        add(mul(load(c + 16), s2), mul(load(c + 24), s3))),
                                    add(add(mul(load(c + 32), s4), mul(load(c + 40), s5)),
                                        add(load(bias), mul(load(c + 48), input))));
        const Packet highState = add(add(add(mul(load(c + 4), s0), mul(load(c + 12), s1)),
                                         add(mul(load(c + 20), s2), mul(load(c + 28), s3))),
                                     add(add(mul(load(c + 36), s4), mul(load(c + 44), s5)),
                                         add(load(bias + 4), mul(load(c + 52), input))));
        ahead = lane3(highState);

        const Packet current = splat(di);
        low = add(lowState, mul(load(c + 56), current));
        high = add(highState, mul(load(c + 60), current));
    }

    PiecewiseLinearLaw law;
    float lastCell = 0.0f;
    const float* columns = nullptr;
    const float* bias = nullptr;
    Packet stateLow{}, stateHigh{};
    float ahead = 0.0f, aheadFromCurrent = 0.0f, fromCurrent = 0.0f, fromInput = 0.0f;
    float restInput = 0.0f, restCurrent = 0.0f, currentRestShare = 0.0f; // -fromCurrent restCurrent
    float pre = 0.0f, current = 0.0f, lastSample = 0.0f;                 // pre: the last scaled pre-voltage
};
